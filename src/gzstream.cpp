/*
 * Feeds a standard stream from a file descriptor, inflating content that starts as gzip and
 * passing anything else through unchanged. Opening reads no data; the first underflow has
 * start_form look at the leading bytes, and later refills go to read_plain or read_gzip according
 * to form_. Both paths share the input cursor inside zs_, so bytes looked at early are still
 * delivered. Failures meet in fail, which stops further refills until the next open.
 */
#include "gzstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char gzip_magic0 = 0x1f, gzip_magic1 = 0x8b;

}  // namespace

gzstreambuf::gzstreambuf()
    : buffer_(new char[buffer_size + tail_size]), input_(new unsigned char[input_size]) {
  char* start = buffer_.get() + putback_size;
  // Zeros follow the data here and after each refill, so a look up to tail_size bytes past the end
  // reads zeros. The three equal pointers below make an empty get area, which sends the first read
  // to underflow.
  std::memset(start, 0, tail_size);
  setg(start, start, start);
}

gzstreambuf::~gzstreambuf() {
  close();
  // close leaves the inflate state allocated so that another open can reset it; it is released
  // only here.
  if (zs_ready_) inflateEnd(&zs_);
}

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
  fd_ = fd;
  zs_.next_in = input_.get();
  zs_.avail_in = 0;
  input_end_ = false;
  form_ = form::unknown;
  member_ended_ = false;
  error_ = false;
  reason_ = "";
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
  int rc = ::close(fd_);
  fd_ = -1;
  return (rc == 0 && !error_) ? this : nullptr;
}

void gzstreambuf::fail(const char* reason) {
  if (!error_) {
    error_ = true;
    reason_ = reason;
  }
  form_ = form::done;
  // setstate throws when the stream's exception mask includes badbit, so the buffer's own state is
  // settled first.
  if (owner_) owner_->setstate(std::ios::badbit);
}

// Moves the unread input to the front and reads more after it. False when
// nothing could be added (end of the file, a full buffer, or a read error,
// which also fails the buffer).
bool gzstreambuf::fill_input() {
  if (input_end_ || error_) return false;
  unsigned char* base = input_.get();
  if (zs_.avail_in > 0 && zs_.next_in != base) std::memmove(base, zs_.next_in, zs_.avail_in);
  zs_.next_in = base;
  const size_t room = static_cast<size_t>(input_size) - zs_.avail_in;
  if (room == 0) return false;
  ssize_t got;
  do {
    got = ::read(fd_, base + zs_.avail_in, room);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    std::snprintf(reason_text_, sizeof reason_text_, "read error: %s", std::strerror(errno));
    fail(reason_text_);
    return false;
  }
  if (got == 0) {
    input_end_ = true;
    return false;
  }
  zs_.avail_in += static_cast<uInt>(got);
  return true;
}

// The gzip magic bytes at the start choose decompression; anything else,
// including a file of fewer than two bytes, is read as it stands.
bool gzstreambuf::start_form() {
  // read may return a single byte, so one call may not show both magic bytes. They are not
  // consumed, because inflate needs the whole gzip header.
  while (zs_.avail_in < 2 && fill_input()) {
  }
  if (error_) return false;
  if (zs_.avail_in >= 2 && zs_.next_in[0] == gzip_magic0 && zs_.next_in[1] == gzip_magic1) {
    if (!zs_ready_) {
      unsigned char* in = zs_.next_in;
      uInt have = zs_.avail_in;
      zs_.zalloc = Z_NULL;
      zs_.zfree = Z_NULL;
      zs_.opaque = Z_NULL;
      if (inflateInit2(&zs_, 15 + 16) != Z_OK) {  // gzip wrapper only
        fail("out of memory for decompression");
        return false;
      }
      zs_.next_in = in;
      zs_.avail_in = have;
      zs_ready_ = true;
    } else if (inflateReset(&zs_) != Z_OK) {
      fail("decompression could not restart");
      return false;
    }
    form_ = form::gzip;
  } else {
    form_ = form::plain;
  }
  return true;
}

long gzstreambuf::read_plain(char* to, long room) {
  // Bytes already looked at by start_form go first.
  if (zs_.avail_in > 0) {
    // A short count is enough for underflow. With 2 bytes held and room for 10, this call gives 2
    // and the next reads straight from the descriptor.
    long n = static_cast<long>(zs_.avail_in) < room ? static_cast<long>(zs_.avail_in) : room;
    std::memcpy(to, zs_.next_in, static_cast<size_t>(n));
    zs_.next_in += n;
    zs_.avail_in -= static_cast<uInt>(n);
    return n;
  }
  if (input_end_) return 0;
  ssize_t got;
  do {
    got = ::read(fd_, to, static_cast<size_t>(room));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    std::snprintf(reason_text_, sizeof reason_text_, "read error: %s", std::strerror(errno));
    fail(reason_text_);
    return -1;
  }
  if (got == 0) input_end_ = true;
  return static_cast<long>(got);
}

// Returns the count produced, 0 at a proper end, or -1 after fail. It loops until there is output,
// since a header alone or an empty member yields none: after an empty last member, the next pass
// finds no input and finishes.
long gzstreambuf::read_gzip(char* to, long room) {
  for (;;) {
    if (member_ended_) {
      // After a complete member: the end of the file, or the next member.
      while (zs_.avail_in < 2 && fill_input()) {
      }
      if (error_) return -1;
      if (zs_.avail_in == 0) {
        form_ = form::done;
        return 0;
      }
      if (zs_.avail_in < 2 || zs_.next_in[0] != gzip_magic0 || zs_.next_in[1] != gzip_magic1) {
        fail("the file goes on after the end of its compressed data");
        return -1;
      }
      if (inflateReset(&zs_) != Z_OK) {
        fail("decompression could not restart");
        return -1;
      }
      member_ended_ = false;
    }
    // Running out of file is not yet an error here: inflate may still hold output from input it
    // already took. If it holds none, the no-progress branch below reports the cut.
    if (zs_.avail_in == 0 && !fill_input() && error_) return -1;
    zs_.next_out = reinterpret_cast<Bytef*>(to);
    zs_.avail_out = static_cast<uInt>(room);
    const uInt in_before = zs_.avail_in;
    int rc = inflate(&zs_, Z_NO_FLUSH);
    const long produced = room - static_cast<long>(zs_.avail_out);
    if (rc == Z_STREAM_END) {
      // Output that came with the member's end is returned first; what follows the member is
      // judged on the next pass or call.
      member_ended_ = true;
    } else if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && zs_.avail_in == in_before)) {
      // No progress: inflate needs more input than there is.
      if (!fill_input()) {
        if (!error_) fail("the compressed data stop before their end (file cut short)");
        return -1;
      }
      continue;
    } else if (rc != Z_OK) {
      std::snprintf(reason_text_, sizeof reason_text_, "the compressed data are damaged (%s)",
                    zs_.msg ? zs_.msg : "inflate failed");
      fail(reason_text_);
      return -1;
    }
    if (produced > 0) return produced;
  }
}

gzstreambuf::int_type gzstreambuf::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!(mode_ & std::ios::in) || !opened_ || error_) return traits_type::eof();

  char* const start = buffer_.get() + putback_size;
  long keep = gptr() - eback();
  if (keep > putback_size) keep = putback_size;
  // Up to putback_size characters already read stay in front of start, so unget works across a
  // refill: 3 of them land at start - 3 to start - 1. The area is set empty before reading, so a
  // failed refill leaves valid pointers.
  if (keep > 0) std::memmove(start - keep, gptr() - keep, static_cast<size_t>(keep));
  setg(start - keep, start, start);

  if (form_ == form::unknown && !start_form()) return traits_type::eof();
  const long room = buffer_size - putback_size;
  long got = 0;
  if (form_ == form::plain)
    got = read_plain(start, room);
  else if (form_ == form::gzip)
    got = read_gzip(start, room);
  if (got <= 0) {
    std::memset(start, 0, tail_size);
    return traits_type::eof();
  }
  std::memset(start + got, 0, tail_size);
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
  // init resets the stream state, so it must come before open, whose failure sets badbit.
  init(&buf_);
  buf_.set_owner(this);
  open(name, open_mode);
}

gzstreambase::~gzstreambase() { buf_.close(); }

void gzstreambase::open(const char* name, int open_mode) {
  // Success leaves earlier state bits alone: a stream that hit the end of one file needs clear()
  // before it can read the next.
  if (!buf_.open(name, open_mode)) clear(rdstate() | std::ios::badbit);
}

void gzstreambase::close() {
  if (buf_.is_open() && !buf_.close()) clear(rdstate() | std::ios::badbit);
}
