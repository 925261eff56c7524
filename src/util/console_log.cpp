// The run log: a copy of both console streams, in order.
#include "console_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace console {

namespace {

// What the two streams carried, shared by both. Guarded by mu.
struct capture {
  std::mutex mu;
  bool on = false;
  int fd = -1;             // the log, -1 until it is open
  std::string kept;        // text not yet in the log
  int err = 0;             // the first failed write
  std::string name;
};

capture& cap() {
  // Never destroyed: the standard streams may still be flushed through the
  // buffers below while the program's static objects are destroyed.
  static capture* c = new capture;
  return *c;
}

std::atomic<int> signal_fd{-1};

bool write_fully(int fd, const char* p, std::size_t n, int* err) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *err = w < 0 ? errno : EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The kept text into the log (with c.mu held).
void write_kept(capture& c) {
  if (c.fd < 0 || c.kept.empty()) return;
  if (c.err == 0) write_fully(c.fd, c.kept.data(), c.kept.size(), &c.err);
  c.kept.clear();
}

// A stream buffer with no buffer of its own: every piece of text goes at
// once to the stream's own buffer and into the copy.
class copying_buf : public std::streambuf {
 public:
  explicit copying_buf(std::streambuf* own) : own_(own) {}
  std::streambuf* own() const { return own_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    capture& c = cap();
    std::lock_guard<std::mutex> g(c.mu);
    const std::streamsize w = own_->sputn(s, n);
    keep(c, s, static_cast<std::size_t>(n));
    return w;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char x = traits_type::to_char_type(ch);
    return xsputn(&x, 1) == 1 ? ch : traits_type::eof();
  }
  int sync() override {
    capture& c = cap();
    std::lock_guard<std::mutex> g(c.mu);
    const int r = own_->pubsync();
    write_kept(c);
    return r;
  }

 private:
  // The copy goes to the log when the stream is flushed, which is when the
  // console gets the text (a run ended by a signal loses the same unflushed
  // text on both); a long text without a flush goes out in pieces.
  static void keep(capture& c, const char* s, std::size_t n) {
    if (!c.on) return;
    c.kept.append(s, n);
    if (c.fd >= 0 && c.kept.size() >= (std::size_t(1) << 16)) write_kept(c);
  }

  std::streambuf* own_;
};

copying_buf* out_buf = nullptr;
copying_buf* err_buf = nullptr;

// Swaps a stream's buffer keeping its state (rdbuf() alone clears it, and a
// failed standard output must stay failed for the end of the run).
void set_buf(std::ostream& os, std::streambuf* b) {
  const std::ios::iostate s = os.rdstate();
  os.rdbuf(b);
  os.setstate(s);
}

}  // namespace

void start_capture() {
  capture& c = cap();
  if (out_buf != nullptr) return;
  std::cout.flush();
  out_buf = new copying_buf(std::cout.rdbuf());
  err_buf = new copying_buf(std::cerr.rdbuf());
  {
    std::lock_guard<std::mutex> g(c.mu);
    c.on = true;
  }
  set_buf(std::cout, out_buf);
  set_buf(std::cerr, err_buf);
}

error_record open_log(const std::string& name) {
  std::cout.flush();
  capture& c = cap();
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return cannot_open_file("log file", name, std::strerror(errno));
  struct stat sb;
  const bool regular = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
  // Locked like the results file: two runs given the same log would mix
  // their lines.
  if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return error_record::make(error_class::cannot_open, "another run is writing log file [ " + name + " ]")
        .about(name);
  }
  if (regular && ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return cannot_open_file("log file", name, std::strerror(e));
  }
  std::lock_guard<std::mutex> g(c.mu);
  c.fd = fd;
  c.name = name;
  c.err = 0;
  write_kept(c);
  signal_fd.store(fd);
  return error_record();
}

void stop_capture() {
  if (out_buf == nullptr) return;
  std::cout.flush();
  std::cerr.flush();
  set_buf(std::cout, out_buf->own());
  set_buf(std::cerr, err_buf->own());
  capture& c = cap();
  std::lock_guard<std::mutex> g(c.mu);
  write_kept(c);
  c.on = false;
  c.kept.clear();
  c.kept.shrink_to_fit();
  signal_fd.store(-1);
  if (c.fd >= 0 && ::close(c.fd) != 0 && errno != EINTR && c.err == 0) c.err = errno;
  c.fd = -1;
}

bool log_open() {
  capture& c = cap();
  std::lock_guard<std::mutex> g(c.mu);
  return c.fd >= 0;
}

bool log_failed() {
  capture& c = cap();
  std::lock_guard<std::mutex> g(c.mu);
  return c.err != 0;
}

const std::string& log_name() { return cap().name; }

const char* log_failure() {
  capture& c = cap();
  std::lock_guard<std::mutex> g(c.mu);
  return c.err != 0 ? std::strerror(c.err) : "";
}

void flush_log() {
  capture& c = cap();
  std::lock_guard<std::mutex> g(c.mu);
  write_kept(c);
}

int log_descriptor() { return signal_fd.load(std::memory_order_relaxed); }

}  // namespace console
