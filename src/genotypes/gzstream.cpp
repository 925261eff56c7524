// The stream buffer over plain and gzip data: where each refill comes from
// (the source, the read-ahead thread or the BGZF block pool).
#include "gzstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "bgzf_blocks.h"
#include "gz_read_ahead.h"
#include "gz_source.h"

// ---------------------------------------------------------------- the stream buffer

bool gzstreambuf::have_fast_inflate() {
#ifdef KORVALINE_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

gzstreambuf::gzstreambuf() : src_(new gz_source), buffer_(new char[buffer_size + tail_size]) {
  char* start = buffer_.get() + putback_size;
  std::memset(start, 0, tail_size);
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
  // A directory opens for reading on some systems and fails on the first read;
  // refuse it here.
  struct stat sb;
  if (::stat(name, &sb) == 0 && S_ISDIR(sb.st_mode)) return nullptr;
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  src_->start(fd, options_.fast_inflate);
  data_done_ = false;
  error_ = false;
  reason_ = "";
  member_ = 0;
  damaged_ = -1;
  compressed_ = false;
  handed_over_ = false;
  opened_ = true;
  char* start = buffer_.get() + putback_size;
  std::memset(start, 0, tail_size);
  setg(start, start, start);
  return this;
}

gzstreambuf* gzstreambuf::close() {
  if (!opened_) return nullptr;
  sync();
  opened_ = false;
  ahead_.reset();  // stops the second thread
  blocks_.reset();
  block_threads_ = 0;
  char* start = buffer_.get() + putback_size;
  std::memset(start, 0, tail_size);
  setg(start, start, start);
  const int rc = src_->finish();
  return (rc == 0 && !error_) ? this : nullptr;
}

void gzstreambuf::fail(const char* reason) {
  if (!error_) {
    error_ = true;
    std::snprintf(reason_text_, sizeof reason_text_, "%s", reason);
    reason_ = reason_text_;
  }
  if (owner_) owner_->setstate(std::ios::badbit);
}

// The first bytes decide the form; a gzip file that is a regular file is
// then read by the BGZF block pool or on the second thread when that is
// asked for and can help. False when the data failed at once.
bool gzstreambuf::start_reading() {
  if (!src_->start_form()) {
    data_done_ = true;
    damaged_ = src_->damaged;
    fail(src_->reason);
    return false;
  }
  compressed_ = src_->gzip();
  if (block_threads_ > 1 && src_->bgzf_start() && src_->regular_file()) {
    try {
      std::unique_ptr<bgzf_block_pool> b(new bgzf_block_pool(src_->fd, block_threads_, options_.fast_inflate));
      b->run(block_threads_);
      blocks_ = std::move(b);
    } catch (const std::system_error&) {
      // No threads to be had: read here.
    } catch (const std::bad_alloc&) {
    }
  }
  if (!blocks_ && options_.background && src_->gzip() && std::thread::hardware_concurrency() > 1 &&
      src_->regular_file()) {
    try {
      std::unique_ptr<gz_read_ahead> a(new gz_read_ahead(*src_));
      a->run();
      ahead_ = std::move(a);
    } catch (const std::system_error&) {
      // No second thread to be had: read here.
    } catch (const std::bad_alloc&) {
    }
  }
  return true;
}

// The next piece from wherever the data come from, with the `keep`
// put-back characters before the get area copied before it: its size, 0 at
// the end, -1 when the data failed (or, from the block pool, are to be read
// again on one thread); *start gets its data, *member its gzip member.
long gzstreambuf::next_piece(long keep, char** start, int* member) {
  if (blocks_) {
    const long got = blocks_->take(gptr() - keep, keep, start, member);
    if (got == 0) {
      // The end (no block can change under the put-back bytes any more).
      *start = buffer_.get() + putback_size;
      if (keep > 0) std::memmove(*start - keep, gptr() - keep, static_cast<size_t>(keep));
    }
    return got;
  }
  if (ahead_) return ahead_->take(gptr() - keep, keep, start, member);
  *start = buffer_.get() + putback_size;
  if (keep > 0) std::memmove(*start - keep, gptr() - keep, static_cast<size_t>(keep));
  const long got = src_->produce(*start, buffer_size - putback_size);
  *member = src_->member;
  return got;
}

gzstreambuf::int_type gzstreambuf::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!(mode_ & std::ios::in) || !opened_ || error_ || data_done_) return traits_type::eof();

  long keep = gptr() - eback();
  if (keep > putback_size) keep = putback_size;
  if (!ahead_ && !blocks_ && !src_->looked() && !start_reading()) return traits_type::eof();

  char* start;
  int member = member_;
  const long got = next_piece(keep, &start, &member);
  if (got < 0 && blocks_) {
    // A block to be read on one thread: the data stop here.
    data_done_ = true;
    handed_over_ = true;
    start = buffer_.get() + putback_size;
    std::memset(start, 0, tail_size);
    setg(start, start, start);
    fail("the data are to be read again on one thread");
    return traits_type::eof();
  }
  if (got <= 0) {
    data_done_ = true;
    std::memset(start, 0, tail_size);
    setg(start - keep, start, start);
    if (got < 0) {
      // (The second thread has stopped once it handed over a failure.)
      damaged_ = src_->damaged;
      fail(src_->reason);
    }
    return traits_type::eof();
  }
  member_ = member;
  std::memset(start + got, 0, tail_size);
  setg(start - keep, start, start + got);
  return traits_type::to_int_type(*gptr());
}

void gzstreambuf::finish_member() {
  if (!opened_ || !compressed_) return;
  const int m = member_;
  for (;;) {
    skip_to(egptr());
    if (!refill() || member_ != m) return;
  }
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
