// The stop signals (SIGINT, SIGTERM, SIGHUP): the outputs cut back to the
// last complete row, a message on standard error, exit status 128 + signal.
#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console_log.h"
#include "live_outputs.h"
#include "output.h"

using namespace live_outputs;

namespace {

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

bool write_fully(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// rows < 0: the results file was not started.
void report_stop(int sig, long long rows) {
  char msg[256];
  size_t n = 0;
  put(msg, &n, sizeof msg, "!\n! fatal error : run interrupted by signal [ ");
  put(msg, &n, sizeof msg, signal_name(sig));
  if (rows < 0) {
    put(msg, &n, sizeof msg, " ]\n!               no results were written; any earlier output file was left as it was\n!\n");
  } else {
    put(msg, &n, sizeof msg, " ]\n!               the results file holds the rows of [ ");
    put_number(msg, &n, sizeof msg, rows);
    put(msg, &n, sizeof msg, " ] markers\n!\n");
  }
  write_fully(STDERR_FILENO, msg, n);
  // The run log follows the console.
  const int log = console::log_descriptor();
  if (log >= 0) write_fully(log, msg, n);
}

// An output this run created and never started did not exist before: it
// goes, as on any other way out (when its name still names it).
void remove_fresh(int i, int fd) {
  const char* path = slot_path[i];
  if (!slot_fresh[i] || path == nullptr) return;
  struct stat a, b;
  if (fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) unlink(path);
}

// Cuts every output back to the published point and ends the process.
[[noreturn]] void cut_back_and_exit(int sig) {
  const cut_point& p = published[published_index.load(std::memory_order_relaxed)];
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int used = slots_used.load();
  for (int i = 0; i < used; ++i) {
    const int fd = output_fd[i].load(std::memory_order_relaxed);
    if (fd < 0) continue;
    if (p.length[i] < 0) remove_fresh(i, fd);
    if (p.length[i] >= 0 && slot_regular[i]) {
      const off_t len = static_cast<off_t>(p.length[i]);
      if (ftruncate(fd, len) == 0 && slot_gz[i] && lseek(fd, len, SEEK_SET) == len &&
          !write_fully(fd, bgzf_eof, sizeof bgzf_eof)) {
        if (ftruncate(fd, len) != 0) {
        }
      }
    }
    if (fsync(fd) != 0) {
    }
  }
  // An index being built is not complete.
  if (const char* idx = index_in_progress()) unlink(idx);
  report_stop(sig, p.rows);
  _exit(128 + sig);
}

extern "C" void on_stop_signal(int sig) {
  const long main_id = main_thread_id.load();
  if (main_id != 0 && syscall(SYS_gettid) != main_id) {
    // Another thread (a reading thread, a library's worker) got the signal:
    // the main thread, which writes the outputs, handles it.
    syscall(SYS_tgkill, static_cast<long>(getpid()), main_id, static_cast<long>(sig));
    return;
  }
  const int noted = noted_signal.load();
  if (sig == SIGALRM) {
    if (noted != 0) cut_back_and_exit(noted);
    return;
  }
  if (noted == 0 && compressed_started.load() > 0) {
    // The rows in memory go out at the end of the next results row.
    noted_signal.store(sig);
    alarm(1);
    return;
  }
  cut_back_and_exit(noted != 0 ? noted : sig);
}

}  // namespace

void install_stop_handlers() {
  main_thread_id.store(static_cast<long>(syscall(SYS_gettid)));
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the program started (nohup) stays ignored.
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
  sigaction(SIGALRM, &sa, nullptr);
}

void take_stop_signals() { main_thread_id.store(static_cast<long>(syscall(SYS_gettid))); }

int pending_stop_signal() { return noted_signal.load(); }

void stop_after_signal(int sig) {
  // Nothing may cut the files from under the last writes.
  sigset_t all;
  sigemptyset(&all);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  alarm(0);
  long long rows = closed_results_rows;
  const int used = slots_used.load();
  for (int i = 0; i < used; ++i) {
    text_out* o = slot_owner[i];
    if (o == nullptr) continue;
    if (o->is_primary() && o->started()) rows = o->markers();
    o->close();
  }
  std::fflush(stdout);
  console::flush_log();
  report_stop(sig, rows);
  _exit(128 + sig);
}

stop_signals_held::stop_signals_held() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &saved_);
}

stop_signals_held::~stop_signals_held() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
