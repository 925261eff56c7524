#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------- published state

// What the signal handler reads: for every open output its descriptor and,
// in two alternating records, the lengths to cut the outputs back to and the
// number of results rows they hold. The main thread fills the record not in
// use and then switches to it with one atomic store; the handler always runs
// on the main thread (it forwards a signal that reaches another thread), so
// it sees either the old record or the new one, each consistent. A published
// length never exceeds what the file holds, so cutting back never extends a
// file.
namespace {

constexpr int max_outputs = 4;

struct cut_point {
  long long length[max_outputs];  // -1: leave the file as it is
  long long rows;
};

cut_point published[2] = {{{-1, -1, -1, -1}, 0}, {{-1, -1, -1, -1}, 0}};
std::atomic<int> published_index{0};
std::atomic<int> output_fd[max_outputs] = {{-1}, {-1}, {-1}, {-1}};
bool slot_used[max_outputs] = {};
bool slot_regular[max_outputs] = {};
cut_point live = {{-1, -1, -1, -1}, 0};  // the main thread's current values
std::atomic<long> main_thread_id{0};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");

void publish_live() {
  const int next = 1 - published_index.load(std::memory_order_relaxed);
  published[next] = live;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  published_index.store(next, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// ---- the handler: async-signal-safe calls only

void put(char* buf, size_t* n, size_t cap, const char* s) {
  while (*s && *n < cap) buf[(*n)++] = *s++;
}

void put_number(char* buf, size_t* n, size_t cap, long long v) {
  char digits[24];
  int k = 0;
  if (v < 0) v = 0;
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (k > 0 && *n < cap) buf[(*n)++] = digits[--k];
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

extern "C" void on_stop_signal(int sig) {
  const long main_id = main_thread_id.load();
  if (main_id != 0 && syscall(SYS_gettid) != main_id) {
    // Another thread (a reading thread, a library's worker) got the signal:
    // the main thread, which writes the outputs, handles it.
    syscall(SYS_tgkill, static_cast<long>(getpid()), main_id, static_cast<long>(sig));
    return;
  }
  const int saved_errno = errno;
  const cut_point& p = published[published_index.load(std::memory_order_relaxed)];
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (int i = 0; i < max_outputs; ++i) {
    const int fd = output_fd[i].load(std::memory_order_relaxed);
    if (fd < 0) continue;
    if (p.length[i] >= 0 && slot_regular[i]) {
      if (ftruncate(fd, static_cast<off_t>(p.length[i])) != 0) {
      }
    }
    if (fsync(fd) != 0) {
    }
  }
  char msg[256];
  size_t n = 0;
  put(msg, &n, sizeof msg, "!\n! fatal error : run interrupted by signal [ ");
  put(msg, &n, sizeof msg, signal_name(sig));
  put(msg, &n, sizeof msg, " ]\n!               the results file holds the rows of [ ");
  put_number(msg, &n, sizeof msg, p.rows);
  put(msg, &n, sizeof msg, " ] markers\n!\n");
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(STDERR_FILENO, msg + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  errno = saved_errno;
  _exit(128 + sig);
}

int take_slot() {
  for (int i = 0; i < max_outputs; ++i)
    if (!slot_used[i]) {
      slot_used[i] = true;
      return i;
    }
  return -1;
}

}  // namespace

void install_stop_handlers() {
  main_thread_id.store(static_cast<long>(syscall(SYS_gettid)));
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the program started (nohup) stays ignored.
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

// ---------------------------------------------------------------- text_out

text_out::~text_out() {
  // On the way out of a failed run: the file keeps its complete lines (or is
  // removed when this run created it and never started it).
  if (fd_ >= 0) close();
}

text_out::open_result text_out::open(const std::string& name, bool primary) {
  name_ = name;
  failed_ = false;
  errno_ = 0;
  committed_ = 0;
  lines_ = 0;
  started_ = false;
  primary_ = primary;
  line_.clear();
  int fd = -1;
  struct stat sb;
  for (int attempt = 0;; ++attempt) {
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    created_ = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      do {
        fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      // A symbolic link to a file that does not exist yet.
      if (fd < 0 && errno == ENOENT) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) return open_result::cannot_open;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return open_result::locked;
    }
    // (A file system without locks is written without one.)
    regular_ = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    // The run that held the lock may have removed the file it had created
    // (it failed at start-up): the lock is then on a file that has no name
    // any more, and the name is opened again.
    struct stat now;
    if (!regular_ || attempt == 3 ||
        (::stat(name.c_str(), &now) == 0 && now.st_dev == sb.st_dev && now.st_ino == sb.st_ino))
      break;
    ::close(fd);
  }
  fd_ = fd;
  slot_ = take_slot();
  if (slot_ >= 0) {
    slot_regular[slot_] = regular_;
    live.length[slot_] = -1;  // untouched until started
    output_fd[slot_].store(fd);
  }
  return open_result::ok;
}

bool text_out::start() {
  if (fd_ < 0) return false;
  committed_ = 0;
  lines_ = 0;
  if (slot_ >= 0) {
    live.length[slot_] = 0;
    if (primary_) live.rows = 0;
    publish_live();
  }
  started_ = true;
  if (regular_ && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) {
    fail(errno);
    return false;
  }
  return true;
}

void text_out::fail(int err) {
  if (!failed_) errno_ = err;
  failed_ = true;
}

const char* text_out::failure() const { return errno_ != 0 ? std::strerror(errno_) : ""; }

void text_out::publish() {
  if (slot_ < 0) return;
  live.length[slot_] = static_cast<long long>(committed_);
  if (primary_) {
    live.rows = lines_ > 0 ? lines_ - 1 : 0;  // the header is no marker
    publish_live();
  }
}

void append_number(std::string& s, double v) {
  // The standard streams' default floating-point form is printf's %g with
  // precision 6, which also spells infinity as inf. Not-a-number is written
  // "nan" whatever its sign bit (0/0 on this hardware sets it).
  if (std::isnan(v)) {
    s.append("nan");
    return;
  }
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%g", v);
  s.append(buf, static_cast<size_t>(n));
}

void text_out::num(double v) {
  line_.push_back(' ');
  append_number(line_, v);
}

void text_out::integer(long long v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, " %lld", v);
  line_.append(buf, static_cast<size_t>(n));
}

bool text_out::end_line() {
  line_.push_back('\n');
  if (fd_ < 0 || failed_) {
    if (!failed_) fail(EBADF);
    line_.clear();
    return false;
  }
  const char* p = line_.data();
  size_t left = line_.size();
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fail(w < 0 ? errno : EIO);
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (failed_) {
    // Drop whatever part of this line reached the file, so that the file ends
    // with the last complete line (harmless where truncation is impossible).
    if (regular_ && ::ftruncate(fd_, static_cast<off_t>(committed_)) == 0)
      ::lseek(fd_, static_cast<off_t>(committed_), SEEK_SET);
  } else {
    committed_ += line_.size();
    ++lines_;
    publish();
  }
  line_.clear();
  return !failed_;
}

bool text_out::cut_back(unsigned long long length, long long lines) {
  if (fd_ < 0 || length > committed_) return false;
  committed_ = length;
  lines_ = lines;
  // The shorter length is published before the file is cut.
  if (slot_ >= 0) {
    live.length[slot_] = static_cast<long long>(length);
    if (primary_) live.rows = lines_ > 0 ? lines_ - 1 : 0;
    publish_live();
  }
  if (!regular_) return false;
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) != static_cast<off_t>(length)) {
    fail(errno);
    return false;
  }
  return true;
}

bool text_out::close() {
  if (fd_ < 0) return !failed_;
  const int fd = fd_;
  if (slot_ >= 0) {
    // Complete from here on: an interruption leaves it alone.
    live.length[slot_] = -1;
    publish_live();
    output_fd[slot_].store(-1);
    slot_used[slot_] = false;
    slot_ = -1;
  }
  if (!failed_ && started_ && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    fail(errno);  // (terminals, pipes and devices have nothing to sync)
  if (created_ && !started_) {
    struct stat a, b;
    if (::fstat(fd, &a) == 0 && ::stat(name_.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      ::unlink(name_.c_str());
  }
  if (::close(fd) != 0 && errno != EINTR) fail(errno);
  fd_ = -1;
  return !failed_;
}
