// The checked writer of the results and copy files (plain or BGZF).
#include "output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <htslib/bgzf.h>

#include "live_outputs.h"
#include "stop_signals.h"

using namespace live_outputs;

// ---------------------------------------------------------------- text_out

namespace {

bool ends_with_gz(const std::string& name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
}

// The output whose cut points the others follow: the results file when it is
// compressed (its blocks are the rarest), else a compressed copy, else the
// results file.
text_out* lead_output() {
  text_out* primary = nullptr;
  text_out* compressed = nullptr;
  const int used = used_slots();
  for (int i = 0; i < used; ++i) {
    text_out* o = slot_owner[i];
    if (o == nullptr || !o->started()) continue;
    if (o->is_primary())
      primary = o;
    else if (o->compressed() && compressed == nullptr)
      compressed = o;
  }
  if (primary != nullptr && primary->compressed()) return primary;
  return compressed != nullptr ? compressed : primary;
}

// Publishes the cut point after m markers when every open output has one;
// with `force`, compressed outputs other than `lead` (all of them with lead
// null) write their block up to there when none ends there.
void publish_after(long long m, const text_out* lead, bool force = true) {
  // Every length first, the table only once all have one.
  const int used = used_slots();
  bool results_started = false;
  for (int i = 0; i < used; ++i) {
    text_out* o = slot_owner[i];
    staging.length[i] = live.length[i];
    if (o == nullptr) continue;
    long long len = -1;
    if (!o->cut_length(m, force && o != lead, &len)) return;
    staging.length[i] = len;
    results_started = results_started || (o->is_primary() && o->started());
  }
  for (int i = 0; i < used; ++i) live.length[i] = staging.length[i];
  live.rows = results_started ? m : -1;
  publish_live();
}

}  // namespace

void sync_outputs() {
  long long m = -1;
  const int used = used_slots();
  for (int i = 0; i < used; ++i) {
    const text_out* o = slot_owner[i];
    if (o == nullptr || !o->started()) continue;
    if (m >= 0 && o->markers() != m) return;
    m = o->markers();
  }
  if (m >= 0) publish_after(m, nullptr);
}

text_out::~text_out() {
  // On the way out of a failed run: the file keeps its complete lines (or is
  // removed when this run created it and never started it).
  if (fd_ >= 0) close();
}

text_out::open_result text_out::open(const std::string& name, bool primary, bool header) {
  name_ = name;
  failed_ = false;
  errno_ = 0;
  committed_ = 0;
  lines_ = 0;
  hold_ = false;
  held_.clear();
  written_ = 0;
  written_lines_ = 0;
  started_ = false;
  primary_ = primary;
  header_ = header;
  gz_ = ends_with_gz(name);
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
    if (fd < 0) {
      errno_ = errno;
      return open_result::cannot_open;
    }
    regular_ = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    // Only a regular file is locked: any number of runs may write to
    // /dev/null or a terminal. (A file system without locks is written
    // without one.)
    if (regular_ && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return open_result::locked;
    }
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
  if (gz_) {
    if (!zbuf_) zbuf_.reset(new unsigned char[BGZF_MAX_BLOCK_SIZE]);
    block_.reserve(BGZF_BLOCK_SIZE);
  }
  slot_ = take_slot(this);
  if (slot_ >= 0) {
    slot_regular[slot_] = regular_;
    slot_gz[slot_] = gz_;
    slot_fresh[slot_] = created_;
    slot_path[slot_] = name_.c_str();
    live.length[slot_] = -1;  // untouched until started
    publish_live();
    output_fd[slot_].store(fd);
  }
  return open_result::ok;
}

bool text_out::start() {
  if (fd_ < 0) return false;
  committed_ = 0;
  before_last_ = -1;
  lines_ = 0;
  held_.clear();
  written_ = 0;
  written_lines_ = 0;
  block_.clear();
  file_length_ = aligned_ = 0;
  aligned_lines_ = 0;
  last_start_ = -1;
  // Lines kept in memory go out at the next row of the primary file when a
  // signal comes.
  if ((gz_ || hold_) && !started_) compressed_started.fetch_add(1);
  started_ = true;
  // Emptied from here on: the handler cuts it to nothing rather than leave it.
  if (slot_ >= 0) {
    slot_fresh[slot_] = false;
    publish_after(0, nullptr);
  }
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

void text_out::moved(long long m) {
  if (slot_ < 0) return;
  const text_out* lead = lead_output();
  if (lead == this)
    publish_after(m, this);
  else if (m == live.rows)
    publish_after(m, lead, false);  // more of the same markers (the results header)
}

bool text_out::cut_length(long long m, bool force, long long* len) {
  *len = -1;
  if (!started_) return true;
  if (failed_ || fd_ < 0) return false;
  const long long have = markers();
  if (hold_) {
    // What the file itself holds.
    if (m == markers_in(written_lines_)) *len = static_cast<long long>(written_);
    return *len >= 0;
  }
  if (!gz_) {
    if (m == have) *len = static_cast<long long>(committed_);
    else if (m == have - 1 && before_last_ >= 0) *len = before_last_;
    return *len >= 0;
  }
  if (markers_in(aligned_lines_) == m) {
    *len = static_cast<long long>(aligned_);
    return true;
  }
  if (!force || (m != have && (m != have - 1 || last_start_ <= 0))) return false;
  // The block being filled goes out up to that marker: whole, or up to the
  // start of the last line, which stays for the next block.
  const size_t n = m == have ? block_.size() : static_cast<size_t>(last_start_);
  if (!write_block(block_.data(), n)) {
    drop_partial_block();
    return false;
  }
  block_.erase(0, n);
  aligned_ = file_length_;
  aligned_lines_ = m == have ? lines_ : lines_ - 1;
  last_start_ = m == have ? -1 : 0;
  *len = static_cast<long long>(aligned_);
  return true;
}

void text_out::drop_partial_block() {
  // Back to the last block that ended a line: the file holds complete
  // blocks of complete lines.
  if (regular_ && ::ftruncate(fd_, static_cast<off_t>(aligned_)) == 0) {
    ::lseek(fd_, static_cast<off_t>(aligned_), SEEK_SET);
    file_length_ = aligned_;
  }
}

bool text_out::write_all(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fail(w < 0 ? errno : EIO);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// One BGZF block of n <= BGZF_BLOCK_SIZE bytes of text, written. Level 1:
// beside a scan the output must not cost more than the scan; it makes copy
// files a quarter larger than bgzip's default and writes them eight times
// as fast.
bool text_out::write_block(const char* text, size_t n) {
  size_t len = BGZF_MAX_BLOCK_SIZE;
  if (bgzf_compress(zbuf_.get(), &len, text, n, 1) != 0) {
    fail(ENOMEM);
    return false;
  }
  if (!write_all(zbuf_.get(), len)) return false;
  file_length_ += len;
  return true;
}

bool text_out::end_line() {
  line_.push_back('\n');
  if (fd_ < 0 || failed_) {
    if (!failed_) fail(EBADF);
    line_.clear();
    return false;
  }
  if (gz_) return end_line_compressed();
  if (hold_) {
    held_.append(line_);
    before_last_ = static_cast<long long>(committed_);
    committed_ += line_.size();
    ++lines_;
  } else if (write_all(line_.data(), line_.size())) {
    before_last_ = static_cast<long long>(committed_);
    committed_ += line_.size();
    ++lines_;
    written_ = committed_;
    written_lines_ = lines_;
    moved(markers());
  } else if (regular_ && ::ftruncate(fd_, static_cast<off_t>(committed_)) == 0) {
    // Drop whatever part of this line reached the file, so that the file ends
    // with the last complete line (harmless where truncation is impossible).
    ::lseek(fd_, static_cast<off_t>(committed_), SEEK_SET);
  }
  line_.clear();
  if (!failed_ && primary_ && noted_signal.load() != 0) stop_after_signal(noted_signal.load());
  return !failed_;
}

bool text_out::end_line_compressed() {
  bool ok = true;
  const long long aligned_before = aligned_lines_;
  if (block_.size() + line_.size() > BGZF_BLOCK_SIZE && !block_.empty()) {
    // The block is full: it goes out ending with the last line.
    ok = write_block(block_.data(), block_.size());
    block_.clear();
    if (ok) {
      aligned_ = file_length_;
      aligned_lines_ = lines_;
    }
  }
  // A line longer than a block fills blocks of its own; its end stays.
  size_t at = 0;
  while (ok && line_.size() - at > BGZF_BLOCK_SIZE) {
    ok = write_block(line_.data() + at, BGZF_BLOCK_SIZE);
    at += BGZF_BLOCK_SIZE;
  }
  if (ok) {
    // The start of the line stays in the block unless the line filled blocks of its own.
    last_start_ = at == 0 ? static_cast<long long>(block_.size()) : -1;
    block_.append(line_, at, std::string::npos);
    committed_ += line_.size();
    ++lines_;
    // The first line (the results header) goes out at once in a block of
    // its own, so that an interrupted run keeps it.
    if (lines_ == 1 && block_.size() == line_.size()) {
      ok = write_block(block_.data(), block_.size());
      block_.clear();
      last_start_ = -1;
      if (ok) {
        aligned_ = file_length_;
        aligned_lines_ = lines_;
      }
    }
    if (ok && aligned_lines_ != aligned_before) moved(markers_in(aligned_lines_));
  }
  if (!ok) drop_partial_block();
  line_.clear();
  if (ok && primary_ && noted_signal.load() != 0) stop_after_signal(noted_signal.load());
  return ok;
}

// The lines of the block being filled and the end-of-file block.
bool text_out::finish_compressed() {
  bool ok = !failed_;
  if (ok && !block_.empty()) ok = write_block(block_.data(), block_.size());
  if (ok) {
    block_.clear();
    aligned_ = file_length_;
    aligned_lines_ = lines_;
  } else {
    // After a failure the file holds the blocks up to the last line end.
    if (regular_ && ::ftruncate(fd_, static_cast<off_t>(aligned_)) == 0)
      ::lseek(fd_, static_cast<off_t>(aligned_), SEEK_SET);
    file_length_ = aligned_;
  }
  const bool had_failed = failed_;
  if (!write_all(bgzf_eof, sizeof bgzf_eof)) {
    // A part of it would be a damaged member: leave none.
    if (regular_ && ::ftruncate(fd_, static_cast<off_t>(file_length_)) != 0) {
    }
    return false;
  }
  file_length_ += sizeof bgzf_eof;
  return ok && !had_failed;
}

bool text_out::flush() {
  if (held_.empty() || fd_ < 0 || failed_) return !failed_;
  if (write_all(held_.data(), held_.size())) {
    written_ += held_.size();
    written_lines_ = lines_;
    moved(markers_in(written_lines_));
  } else if (regular_ && ::ftruncate(fd_, static_cast<off_t>(written_)) == 0) {
    // The file ends with the last line written before.
    ::lseek(fd_, static_cast<off_t>(written_), SEEK_SET);
  }
  held_.clear();
  return !failed_;
}

void restore_cut_point(const text_out::point& p) {
  if (!p.has_cut_point) return;
  const int used = std::min(used_slots(), static_cast<int>(p.held.size()));
  for (int i = 0; i < used; ++i) live.length[i] = p.held[i];
  live.rows = p.held_rows;
  publish_live();
}

void text_out::remember(point& p, bool with_cut_point) const {
  p.length = committed_;
  p.lines = lines_;
  p.file_length = file_length_;
  p.aligned = aligned_;
  p.aligned_lines = aligned_lines_;
  p.before_last = before_last_;
  p.last_start = last_start_;
  if (gz_)
    p.pending.assign(block_);
  else
    p.pending.clear();
  p.has_cut_point = with_cut_point;
  if (with_cut_point) {
    const cut_point& now = published[published_index.load(std::memory_order_relaxed)];
    p.held.assign(now.length, now.length + used_slots());
    p.held_rows = now.rows;
  }
}

bool text_out::cut_back(const point& p) {
  if (fd_ < 0 || p.length > committed_) return false;
  const unsigned long long file_at = gz_ ? p.file_length : p.length;
  // The cut point of that moment is published before any file is cut: it
  // lies within what every output keeps of it.
  if (slot_ >= 0) restore_cut_point(p);
  committed_ = p.length;
  lines_ = p.lines;
  before_last_ = p.before_last;
  if (hold_ && p.length >= written_) {
    // Only held lines go: the file stays as it is.
    held_.resize(static_cast<std::size_t>(p.length - written_));
    return true;
  }
  if (hold_) {
    held_.clear();
    written_ = p.length;
    written_lines_ = p.lines;
  }
  if (gz_) {
    file_length_ = p.file_length;
    aligned_ = p.aligned;
    aligned_lines_ = p.aligned_lines;
    last_start_ = p.last_start;
    block_.assign(p.pending);
  }
  if (!regular_) return false;
  if (::ftruncate(fd_, static_cast<off_t>(file_at)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(file_at), SEEK_SET) != static_cast<off_t>(file_at)) {
    fail(errno);
    return false;
  }
  return true;
}

bool text_out::close() {
  if (fd_ < 0) return !failed_;
  if (hold_ && started_) {
    flush();
    compressed_started.fetch_sub(1);
  }
  const int fd = fd_;
  if (slot_ >= 0) {
    // The first of several outputs to close: the cut point moves to every
    // line written, so that the others keep as many markers as this one.
    bool others = false;
    const int used = used_slots();
    for (int i = 0; i < used; ++i) {
      const text_out* o = slot_owner[i];
      others = others || (o != nullptr && o != this && o->started());
    }
    if (started_ && others) sync_outputs();
    // Complete from here on: an interruption leaves it alone.
    live.length[slot_] = -1;
    publish_live();
    output_fd[slot_].store(-1);
    slot_owner[slot_] = nullptr;
    slot_path[slot_] = nullptr;
    slot_fresh[slot_] = false;
    slot_ = -1;
  }
  if (gz_ && started_) {
    if (!finish_compressed()) fail(errno_ != 0 ? errno_ : EIO);
    compressed_started.fetch_sub(1);
  }
  if (primary_ && started_) closed_results_rows = lines_ > 0 ? lines_ - 1 : 0;
  if (!failed_ && started_ && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    fail(errno);  // (terminals, pipes and devices have nothing to sync)
  if (created_ && !started_) {
    struct stat a, b;
    if (::fstat(fd, &a) == 0 && ::stat(name_.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      ::unlink(name_.c_str());
  }
  if (::close(fd) != 0 && errno != EINTR) fail(errno);
  fd_ = -1;
  started_ = false;
  return !failed_;
}
