#include "gzstream.h"

#include <sys/stat.h>

#include <cstring>

gzstreambuf::gzstreambuf() : buffer_(new char[buffer_size]) {
  char* start = buffer_.get() + putback_size;
  setg(start, start, start);
}

gzstreambuf::~gzstreambuf() { close(); }

gzstreambuf* gzstreambuf::open(const char* name, int open_mode) {
  if (opened_) return nullptr;
  mode_ = open_mode;
  // Only plain input: no appending, no positioning at the end, no output.
  if ((mode_ & std::ios::ate) || (mode_ & std::ios::app) || (mode_ & std::ios::out) ||
      !(mode_ & std::ios::in))
    return nullptr;
  // zlib would open a directory and fail on the first read; refuse it here.
  struct stat sb;
  if (::stat(name, &sb) == 0 && S_ISDIR(sb.st_mode)) return nullptr;
  file_ = gzopen(name, "rb");
  if (file_ == nullptr) return nullptr;
  gzbuffer(file_, 256 * 1024);
  error_ = false;
  opened_ = true;
  char* start = buffer_.get() + putback_size;
  setg(start, start, start);
  return this;
}

gzstreambuf* gzstreambuf::close() {
  if (!opened_) return nullptr;
  sync();
  opened_ = false;
  int rc = gzclose(file_);
  file_ = nullptr;
  return (rc == Z_OK && !error_) ? this : nullptr;
}

gzstreambuf::int_type gzstreambuf::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!(mode_ & std::ios::in) || !opened_ || error_) return traits_type::eof();

  char* const start = buffer_.get() + putback_size;
  long keep = gptr() - eback();
  if (keep > putback_size) keep = putback_size;
  if (keep > 0) std::memmove(start - keep, gptr() - keep, static_cast<size_t>(keep));

  int got = gzread(file_, start, buffer_size - putback_size);
  if (got <= 0) {
    // zlib tells a clean end from a failure only through its error state: a
    // data error returns -1, a cut-short compressed file ends with 0 and
    // Z_BUF_ERROR, and a read error leaves Z_ERRNO.
    int err = Z_OK;
    gzerror(file_, &err);
    if (got < 0 || (err != Z_OK && err != Z_STREAM_END)) {
      error_ = true;
      if (owner_) owner_->setstate(std::ios::badbit);
    }
    setg(start - keep, start, start);
    return traits_type::eof();
  }
  setg(start - keep, start, start + got);
  return traits_type::to_int_type(*gptr());
}

// Input only: there is never anything to write.
int gzstreambuf::sync() { return 0; }

gzstreambase::gzstreambase() {
  init(&buf_);
  buf_.set_owner(this);
}

gzstreambase::gzstreambase(const char* name, int open_mode) {
  init(&buf_);
  buf_.set_owner(this);
  open(name, open_mode);
}

gzstreambase::~gzstreambase() { buf_.close(); }

void gzstreambase::open(const char* name, int open_mode) {
  if (!buf_.open(name, open_mode)) clear(rdstate() | std::ios::badbit);
}

void gzstreambase::close() {
  if (buf_.is_open() && !buf_.close()) clear(rdstate() | std::ios::badbit);
}
