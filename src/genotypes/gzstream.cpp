#include "gzstream.h"
#include "vector_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#ifdef KORVALINE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

constexpr unsigned char gzip_magic0 = 0x1f, gzip_magic1 = 0x8b;

// A BGZF block header: a gzip header with only an extra field, of six
// bytes, the "BC" subfield with the block's size less one.
constexpr size_t bgzf_header_size = 18;
bool is_bgzf_header(const unsigned char* p) {
  return p[0] == gzip_magic0 && p[1] == gzip_magic1 && p[2] == 8 && p[3] == 4 && p[10] == 6 &&
         p[11] == 0 && p[12] == 'B' && p[13] == 'C' && p[14] == 2 && p[15] == 0;
}

#ifdef KORVALINE_HAVE_ISAL
// gzip header flags.
constexpr unsigned char flag_hcrc = 2, flag_extra = 4, flag_name = 8, flag_comment = 16;

// The header of a gzip member at p (n bytes available, the magic bytes
// checked), checked as zlib's inflate checks it. 1: complete, *len its size;
// 0: more bytes are needed; -1: not acceptable, *why says why (zlib's words).
int gzip_header(const unsigned char* p, size_t n, size_t* len, const char** why) {
  if (n < 10) return 0;
  if (p[2] != 8) {
    *why = "unknown compression method";
    return -1;
  }
  const unsigned char flags = p[3];
  if (flags & 0xe0) {
    *why = "unknown header flags set";
    return -1;
  }
  size_t i = 10;
  if (flags & flag_extra) {
    if (n < i + 2) return 0;
    i += 2 + (static_cast<size_t>(p[i]) | static_cast<size_t>(p[i + 1]) << 8);
    if (n < i) return 0;
  }
  for (unsigned char f : {flag_name, flag_comment}) {
    if (!(flags & f)) continue;
    const void* z = std::memchr(p + i, 0, n - i);
    if (z == nullptr) return 0;
    i = static_cast<size_t>(static_cast<const unsigned char*>(z) - p) + 1;
  }
  if (flags & flag_hcrc) {
    if (n < i + 2) return 0;
    const unsigned long crc = crc32(0L, p, static_cast<uInt>(i)) & 0xffff;
    if (crc != (static_cast<unsigned long>(p[i]) | static_cast<unsigned long>(p[i + 1]) << 8)) {
      *why = "header crc mismatch";
      return -1;
    }
    i += 2;
  }
  *len = i;
  return 1;
}
#endif

}  // namespace

// ---------------------------------------------------------------- the source

// The open file and its decompression: produce() hands out the data in
// pieces of at most the room it is given. It is driven by one thread at a
// time (the reading one, or the second thread while that one runs).
struct gzstreambuf::source {
  static constexpr size_t input_size = 256 * 1024;

  source() : input(new unsigned char[input_size]) {
#ifdef KORVALINE_HAVE_ISAL
    isal.reset(new inflate_state);
    probe.reserve(probe_limit + input_size + 8);
#endif
  }
  ~source() {
    if (zs_ready) inflateEnd(&zs);
  }

  void start(int file, bool fast_inflate) {
    fd = file;
    next_in = input.get();
    avail_in = 0;
    input_end = false;
    form_ = form::unknown;
    member_ended = false;
    fast = fast_inflate;
    failed = false;
    reason = "";
    member = -1;
    damaged = -1;
  }
  int finish() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
  bool regular_file() const {
    struct stat sb;
    return ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
  }
  bool gzip() const { return form_ == form::gzip || (form_ == form::done && was_gzip); }
  bool looked() const { return form_ != form::unknown; }
  // True when the data begin with a BGZF block header.
  bool bgzf_start() const { return bgzf_first; }

  // Chooses plain or gzip from the first bytes; false when the data failed.
  bool start_form();
  // The next piece: its size, 0 at a clean end, -1 when the data failed
  // (reason says why).
  long produce(char* to, long room);

  int fd = -1;
  bool failed = false;
  const char* reason = "";
  // The member the last piece came from (members count from 0; a plain file
  // is member 0), and the member whose data were found damaged (-1: none).
  int member = -1;
  int damaged = -1;

 private:
  enum class form { unknown, plain, gzip, done };

  bool fill_input();
  long read_plain(char* to, long room);
  long read_gzip(char* to, long room);
  bool start_member();
  bool zlib_ready();
  long inflate_zlib(char* to, long room);
  long fail(const char* why);
  long fail_damaged(const char* what);
#ifdef KORVALINE_HAVE_ISAL
  long inflate_fast(char* to, long room);
  void take_held_trailer();
  int check_trailer(bool wait);
  long replay_with_zlib(char* to, long room, bool whole_member);
  std::unique_ptr<inflate_state> isal;
  const bool avx = vector_state::have_avx();  // clear the vector state after the fast inflater
  // The raw bytes of the current member while it has given no output yet:
  // zlib's inflate refuses some malformed code tables that the fast inflater
  // takes, and a member that gives nothing has nothing for its checksum to
  // catch, so such a member is checked again by zlib.
  static constexpr size_t probe_limit = 64 * 1024;
  std::vector<unsigned char> probe;
  bool probing = false;
  unsigned char trailer[8] = {};
  int trailer_have = 0;
  bool trailer_pending = false;  // the deflate data ended, the trailer is still to be read
#endif

  std::unique_ptr<unsigned char[]> input;
  unsigned char* next_in = nullptr;  // unread raw bytes: [next_in, next_in + avail_in)
  size_t avail_in = 0;
  bool input_end = false;  // the file has no more bytes
  form form_ = form::unknown;
  bool was_gzip = false;
  bool bgzf_first = false;  // the first member has a BGZF header
  bool member_ended = false;  // a gzip member is complete; look at what follows
  bool fast = true;           // members go to the fast inflater when it can serve them
  bool member_fast = false;   // the current member is inflated by the fast inflater
  z_stream zs{};
  bool zs_ready = false;
  char reason_text[160] = {};
};

long gzstreambuf::source::fail(const char* why) {
  if (!failed) {
    failed = true;
    reason = why;
  }
  form_ = form::done;
  return -1;
}

long gzstreambuf::source::fail_damaged(const char* what) {
  if (failed) return -1;
  damaged = member;
  std::snprintf(reason_text, sizeof reason_text, "the compressed data are damaged (%s)", what);
  return fail(reason_text);
}

// Moves the unread input to the front and reads more after it. False when
// nothing could be added (end of the file, a full buffer, or a read error,
// which also fails the source).
bool gzstreambuf::source::fill_input() {
  if (input_end || failed) return false;
  unsigned char* base = input.get();
  if (avail_in > 0 && next_in != base) std::memmove(base, next_in, avail_in);
  next_in = base;
  const size_t room = input_size - avail_in;
  if (room == 0) return false;
  ssize_t got;
  do {
    got = ::read(fd, base + avail_in, room);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    std::snprintf(reason_text, sizeof reason_text, "read error: %s", std::strerror(errno));
    fail(reason_text);
    return false;
  }
  if (got == 0) {
    input_end = true;
    return false;
  }
  avail_in += static_cast<size_t>(got);
  return true;
}

// The gzip magic bytes at the start choose decompression; anything else,
// including a file of fewer than two bytes, is read as it stands.
bool gzstreambuf::source::start_form() {
  while (avail_in < 2 && fill_input()) {
  }
  if (failed) return false;
  if (avail_in >= 2 && next_in[0] == gzip_magic0 && next_in[1] == gzip_magic1) {
    form_ = form::gzip;
    was_gzip = true;
    bgzf_first = avail_in >= bgzf_header_size && is_bgzf_header(next_in);
    return start_member();
  }
  form_ = form::plain;
  was_gzip = false;
  bgzf_first = false;
  member = 0;
  return true;
}

long gzstreambuf::source::produce(char* to, long room) {
  if (form_ == form::unknown && !start_form()) return -1;
  if (form_ == form::plain) return read_plain(to, room);
  if (form_ == form::gzip) return read_gzip(to, room);
  return failed ? -1 : 0;
}

long gzstreambuf::source::read_plain(char* to, long room) {
  // Bytes already looked at by start_form go first.
  if (avail_in > 0) {
    long n = static_cast<long>(avail_in) < room ? static_cast<long>(avail_in) : room;
    std::memcpy(to, next_in, static_cast<size_t>(n));
    next_in += n;
    avail_in -= static_cast<size_t>(n);
    return n;
  }
  if (input_end) return 0;
  ssize_t got;
  do {
    got = ::read(fd, to, static_cast<size_t>(room));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    std::snprintf(reason_text, sizeof reason_text, "read error: %s", std::strerror(errno));
    return fail(reason_text);
  }
  if (got == 0) input_end = true;
  return static_cast<long>(got);
}

// A member begins at next_in (its magic bytes seen). The fast inflater takes
// it when the build has one and the whole header fits in the input buffer;
// zlib takes it otherwise.
bool gzstreambuf::source::start_member() {
  ++member;
#ifdef KORVALINE_HAVE_ISAL
  if (fast) {
    for (;;) {
      size_t len = 0;
      const char* why = "";
      const int h = gzip_header(next_in, avail_in, &len, &why);
      if (h > 0 && len <= probe_limit) {
        isal_inflate_init(isal.get());
        isal->crc_flag = ISAL_GZIP_NO_HDR;  // the crc of the output, checked below
        trailer_pending = false;
        probe.assign(next_in, next_in + len);
        probing = true;
        next_in += len;
        avail_in -= len;
        member_fast = true;
        return true;
      }
      if (h > 0) break;  // a header of more than 64 KiB: zlib reads it
      if (h < 0) {
        fail_damaged(why);
        return false;
      }
      if (avail_in == input_size) break;  // a header longer than the buffer: zlib reads it
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return false;
      }
    }
  }
#endif
  member_fast = false;
  return zlib_ready();
}

// zlib's inflate at the start of a member; false when it could not be had.
bool gzstreambuf::source::zlib_ready() {
  if (!zs_ready) {
    zs.zalloc = Z_NULL;
    zs.zfree = Z_NULL;
    zs.opaque = Z_NULL;
    zs.next_in = Z_NULL;
    zs.avail_in = 0;
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {  // gzip wrapper only
      fail("out of memory for decompression");
      return false;
    }
    zs_ready = true;
  } else if (inflateReset(&zs) != Z_OK) {
    fail("decompression could not restart");
    return false;
  }
  return true;
}

long gzstreambuf::source::read_gzip(char* to, long room) {
  for (;;) {
    if (member_ended) {
      // After a complete member: the end of the file, or the next member.
      while (avail_in < 2 && fill_input()) {
      }
      if (failed) return -1;
      if (avail_in == 0) {
        form_ = form::done;
        return 0;
      }
      if (avail_in < 2 || next_in[0] != gzip_magic0 || next_in[1] != gzip_magic1)
        return fail("the file goes on after the end of its compressed data");
      member_ended = false;
      if (!start_member()) return -1;
    }
#ifdef KORVALINE_HAVE_ISAL
    const long got = member_fast ? inflate_fast(to, room) : inflate_zlib(to, room);
#else
    const long got = inflate_zlib(to, room);
#endif
    if (got != 0) return got;
    // 0: the member ended without more output; look at what follows.
  }
}

// Output of the current member through zlib: > 0 bytes, 0 when the member
// ended without more output, -1 on failure.
long gzstreambuf::source::inflate_zlib(char* to, long room) {
  for (;;) {
    if (avail_in == 0 && !fill_input() && failed) return -1;
    zs.next_in = next_in;
    zs.avail_in = static_cast<uInt>(avail_in);
    zs.next_out = reinterpret_cast<Bytef*>(to);
    zs.avail_out = static_cast<uInt>(room);
    const size_t in_before = avail_in;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    next_in = zs.next_in;
    avail_in = zs.avail_in;
    const long produced = room - static_cast<long>(zs.avail_out);
    if (rc == Z_STREAM_END) {
      member_ended = true;
      return produced;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && avail_in == in_before)) {
      // No progress: inflate needs more input than there is.
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return -1;
      }
      continue;
    }
    if (rc != Z_OK) return fail_damaged(zs.msg ? zs.msg : "inflate failed");
    if (produced > 0) return produced;
  }
}

#ifdef KORVALINE_HAVE_ISAL
// The 8-byte trailer after the deflate data of a member the fast inflater
// finished. The inflater may hold its first bytes already: whole bytes in its
// bit buffer (after the bits of the last partial byte), then any bytes it set
// aside; the rest follow at next_in.
void gzstreambuf::source::take_held_trailer() {
  trailer_have = 0;
  const int bits = isal->read_in_length;
  std::uint64_t held = bits > 0 ? isal->read_in >> (bits % 8) : 0;
  for (int j = 0; j < bits / 8 && trailer_have < 8; ++j, held >>= 8)
    trailer[trailer_have++] = static_cast<unsigned char>(held & 0xff);
  for (int j = 0; j < isal->tmp_in_size && trailer_have < 8; ++j) trailer[trailer_have++] = isal->tmp_in_buffer[j];
}

// Completes the trailer from the input and checks it as zlib does. 1: good;
// 0: more input is needed and wait is true (the output so far goes out
// first, as zlib hands it out before it reads on); -1: the source failed.
int gzstreambuf::source::check_trailer(bool wait) {
  while (trailer_have < 8) {
    if (avail_in == 0) {
      if (wait) return 0;
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return -1;
      }
    }
    if (probing) probe.push_back(*next_in);
    trailer[trailer_have++] = *next_in++;
    --avail_in;
  }
  auto word = [this](int at) {
    return static_cast<std::uint32_t>(trailer[at]) | static_cast<std::uint32_t>(trailer[at + 1]) << 8 |
           static_cast<std::uint32_t>(trailer[at + 2]) << 16 | static_cast<std::uint32_t>(trailer[at + 3]) << 24;
  };
  if (word(0) != isal->crc) {
    fail_damaged("incorrect data check");
    return -1;
  }
  if (word(4) != isal->total_out) {  // the length modulo 2^32
    fail_damaged("incorrect length check");
    return -1;
  }
  return 1;
}

// zlib reads the probed bytes of the current member again. whole_member: the
// fast inflater finished the member without output; zlib must accept it as
// a complete member without output too (0), or the source fails (-1).
// Otherwise zlib takes the member over: its output (> 0), 0 to go on with
// zlib, -1 on failure.
long gzstreambuf::source::replay_with_zlib(char* to, long room, bool whole_member) {
  probing = false;
  member_fast = false;
  if (!zlib_ready()) return -1;
  zs.next_in = probe.data();
  zs.avail_in = static_cast<uInt>(probe.size());
  zs.next_out = reinterpret_cast<Bytef*>(to);
  zs.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&zs, Z_NO_FLUSH);
  const long produced = room - static_cast<long>(zs.avail_out);
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
    return fail_damaged(zs.msg ? zs.msg : "inflate failed");
  if (whole_member) {
    if (rc == Z_STREAM_END && produced == 0 && zs.avail_in == 0) return 0;
    if (rc != Z_STREAM_END) return fail("the compressed data stop before their end (file cut short)");
    return fail_damaged("inflate failed");
  }
  // The two inflaters read valid data alike: zlib too must have used every
  // byte and be in the middle of the member.
  if (rc == Z_STREAM_END || zs.avail_in != 0) return fail_damaged("inflate failed");
  return produced;
}

// Output of the current member through the fast inflater; as inflate_zlib.
long gzstreambuf::source::inflate_fast(char* to, long room) {
  inflate_state& s = *isal;
  if (trailer_pending) {
    // The deflate data ended on the last call; only the trailer is left.
    if (check_trailer(false) < 0) return -1;
    trailer_pending = false;
    member_ended = true;
    return 0;
  }
  for (;;) {
    if (avail_in == 0 && !fill_input() && failed) return -1;
    s.next_in = next_in;
    s.avail_in = static_cast<std::uint32_t>(avail_in);
    s.next_out = reinterpret_cast<std::uint8_t*>(to);
    s.avail_out = static_cast<std::uint32_t>(room);
    const size_t in_before = avail_in;
    unsigned char* const was = next_in;
    const int rc = isal_inflate(&s);
    clear_upper_vector_state(avx);
    next_in = s.next_in;
    avail_in = s.avail_in;
    const long produced = room - static_cast<long>(s.avail_out);
    if (probing) {
      probe.insert(probe.end(), was, next_in);
      if (s.total_out > 0) {
        probing = false;  // output to check: the checksum covers it
      } else if (rc == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_FINISH && probe.size() > probe_limit) {
        // Long without output: zlib takes the member over from its start.
        return replay_with_zlib(to, room, false);
      }
    }
    if (rc != ISAL_DECOMP_OK) {
      const char* what = rc == ISAL_INVALID_BLOCK      ? "invalid block"
                         : rc == ISAL_INVALID_SYMBOL   ? "invalid code"
                         : rc == ISAL_INVALID_LOOKBACK ? "invalid distance too far back"
                                                       : "inflate failed";
      return fail_damaged(what);
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      take_held_trailer();
      const int t = check_trailer(produced > 0);
      if (t < 0) return -1;
      if (t == 0) {
        trailer_pending = true;
        return produced;
      }
      member_ended = true;
      if (probing && replay_with_zlib(to, room, true) < 0) return -1;  // an empty member
      return produced;
    }
    if (produced > 0) return produced;
    if (avail_in == 0 || avail_in == in_before) {
      // No progress: the inflater needs more input than there is.
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return -1;
      }
    }
  }
}
#endif

// ---------------------------------------------------------------- the second thread

// The second thread runs the source ahead of the reading into a ring of
// blocks; the reading takes them in order. Each block has room for the
// put-back characters before its data and the NUL tail after them.
struct gzstreambuf::ahead {
  static constexpr int blocks = 8;
  static constexpr long room = buffer_size - putback_size;

  explicit ahead(source& s) : src(s) {
    for (auto& b : block) b.mem.reset(new char[buffer_size + tail_size]);
  }
  ~ahead() { stop(); }

  void run() { worker = std::thread([this] { fill(); }); }

  void stop() {
    {
      std::lock_guard<std::mutex> lk(mu);
      stopping = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }

  // The next block, with the keep put-back characters from `from` copied
  // before its data: its size, 0 at the end, -1 on failure; *start gets its
  // data. The block read before is handed back to the second thread.
  long take(const char* from, long keep, char** start, int* member) {
    int nb;
    {
      std::unique_lock<std::mutex> lk(mu);
      cv.wait(lk, [this] { return filled > 0; });
      nb = head;
    }
    char* s = block[nb].mem.get() + putback_size;
    if (keep > 0) std::memcpy(s - keep, from, static_cast<size_t>(keep));
    {
      std::lock_guard<std::mutex> lk(mu);
      current = nb;
      head = (head + 1) % blocks;
      --filled;
    }
    cv.notify_all();
    *start = s;
    *member = block[nb].member;
    return block[nb].got;
  }

 private:
  int free_blocks() const { return blocks - filled - (current >= 0 ? 1 : 0); }

  void fill() {
    for (;;) {
      int nb;
      {
        std::unique_lock<std::mutex> lk(mu);
        // When the ring is full, wait until half of it is free again: the
        // thread then inflates several blocks in a row with warm caches.
        if (free_blocks() == 0)
          cv.wait(lk, [this] { return stopping || free_blocks() >= blocks / 2; });
        if (stopping) return;
        nb = tail;
      }
      const long got = src.produce(block[nb].mem.get() + putback_size, room);
      {
        std::lock_guard<std::mutex> lk(mu);
        block[nb].got = got;
        block[nb].member = src.member;
        tail = (tail + 1) % blocks;
        ++filled;
      }
      cv.notify_all();
      if (got <= 0) return;
    }
  }

  struct buf {
    std::unique_ptr<char[]> mem;
    long got = 0;
    int member = 0;
  };
  source& src;
  buf block[blocks];
  std::thread worker;
  std::mutex mu;
  std::condition_variable cv;
  int filled = 0;    // blocks filled and not yet taken
  int head = 0;      // the next block to take
  int tail = 0;      // the next block to fill
  int current = -1;  // the block being read, not to be filled
  bool stopping = false;
};


// ---------------------------------------------------------------- BGZF blocks

// Threads that inflate the blocks of a BGZF file into a ring of slots, read
// with pread from the file's start; the reading takes the slots in block
// order. A thread takes the next block's header under the lock (the header
// gives the size, so the place of the block after it), then reads and
// inflates the block alone. A block that is anything but a clean BGZF block
// ends the claiming: the reading gets -1 there and hands over.
struct gzstreambuf::blocks {
  static constexpr long most_out = 65536;  // the largest output of a block

  blocks(int file, int threads, bool fast_inflate) : fd(file), fast(fast_inflate) {
    const int n = 2 * threads + 2;
    slot.resize(static_cast<size_t>(n));
    for (auto& s : slot) {
      s.in.reset(new unsigned char[65536]);
      s.out.reset(new char[putback_size + most_out + tail_size]);
    }
  }
  ~blocks() { stop(); }

  void run(int threads) {
    for (int i = 0; i < threads; ++i) worker.emplace_back([this] { inflate_blocks(); });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lk(mu);
      stopping = true;
    }
    cv.notify_all();
    for (auto& t : worker) t.join();
    worker.clear();
  }

  // The next block with output, keep put-back characters from `from`
  // before it: its size, 0 at the clean end of the file, -1 at a block to
  // hand over; *member gets its number (empty blocks count as members).
  long take(const char* from, long keep, char** start, int* member) {
    char saved[putback_size];
    if (keep > 0) std::memcpy(saved, from, static_cast<size_t>(keep));
    for (;;) {
      std::int64_t k;
      int state;
      {
        std::unique_lock<std::mutex> lk(mu);
        current = -1;  // the slot read before goes back
        cv.notify_all();
        k = taken;
        cv.wait(lk, [&] { return slot_of(k).seq == k && slot_of(k).state != pending; });
        state = slot_of(k).state;
        if (state == ready) {
          current = k;
          ++taken;
        }
      }
      cv.notify_all();
      if (state == at_end) return 0;
      if (state == unusual) return -1;
      slot_info& s = slot_of(k);
      if (s.got == 0) continue;  // an empty block: the next member
      char* d = s.out.get() + putback_size;
      if (keep > 0) std::memcpy(d - keep, saved, static_cast<size_t>(keep));
      *start = d;
      *member = static_cast<int>(k);
      return s.got;
    }
  }

 private:
  enum { pending, ready, at_end, unusual };
  struct slot_info {
    std::unique_ptr<unsigned char[]> in;
    std::unique_ptr<char[]> out;
    std::int64_t seq = -1;
    int state = pending;
    long got = 0;
  };
  slot_info& slot_of(std::int64_t k) { return slot[static_cast<size_t>(k % static_cast<std::int64_t>(slot.size()))]; }

  bool read_at(unsigned char* to, size_t n, off_t at, size_t* got) {
    size_t have = 0;
    while (have < n) {
      const ssize_t r = ::pread(fd, to + have, n - have, at + static_cast<off_t>(have));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      have += static_cast<size_t>(r);
    }
    *got = have;
    return true;
  }

  void inflate_blocks() {
    z_stream zs{};
    bool zs_ready = inflateInit2(&zs, -15) == Z_OK;
#ifdef KORVALINE_HAVE_ISAL
    std::unique_ptr<inflate_state> isal(new inflate_state);
    const bool avx = vector_state::have_avx();
#endif
    for (;;) {
      std::int64_t k;
      off_t at;
      size_t size = 0;
      int state = pending;
      {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] {
          const std::int64_t low = current >= 0 ? current : taken;
          return stopping || (!halted && claimed - low < static_cast<std::int64_t>(slot.size()));
        });
        if (stopping) break;
        k = claimed++;
        slot_info& s = slot_of(k);
        s.seq = k;
        s.state = pending;
        unsigned char h[bgzf_header_size];
        size_t got = 0;
        at = offset;
        if (!read_at(h, sizeof h, offset, &got)) {
          state = unusual;
        } else if (got == 0) {
          state = at_end;
        } else if (got < sizeof h || !is_bgzf_header(h)) {
          state = unusual;
        } else {
          size = (static_cast<size_t>(h[16]) | static_cast<size_t>(h[17]) << 8) + 1;
          if (size < bgzf_header_size + 8 + 2) state = unusual;
          offset += static_cast<off_t>(size);
        }
        if (state != pending) {
          s.state = state;
          halted = true;
          lk.unlock();
          cv.notify_all();
          continue;
        }
      }
      slot_info& s = slot_of(k);
      // The block after its header: deflate data, then the crc and length.
      const size_t body = size - bgzf_header_size;
      size_t got = 0;
      bool good = zs_ready && read_at(s.in.get(), body, at + static_cast<off_t>(bgzf_header_size), &got) &&
                  got == body;
      long out = 0;
      if (good) {
        const unsigned char* t = s.in.get() + body - 8;
        auto word = [t](int i) {
          return static_cast<std::uint32_t>(t[i]) | static_cast<std::uint32_t>(t[i + 1]) << 8 |
                 static_cast<std::uint32_t>(t[i + 2]) << 16 | static_cast<std::uint32_t>(t[i + 3]) << 24;
        };
        const std::uint32_t crc = word(0), isize = word(4);
        char* to = s.out.get() + putback_size;
        good = isize <= static_cast<std::uint32_t>(most_out);
        bool done = false;
#ifdef KORVALINE_HAVE_ISAL
        if (good && fast && isize > 0) {
          inflate_state& q = *isal;
          isal_inflate_init(&q);
          q.crc_flag = ISAL_GZIP_NO_HDR;
          q.next_in = s.in.get();
          q.avail_in = static_cast<std::uint32_t>(body - 8);
          q.next_out = reinterpret_cast<std::uint8_t*>(to);
          q.avail_out = static_cast<std::uint32_t>(most_out);
          const int rc = isal_inflate(&q);
          clear_upper_vector_state(avx);
          good = rc == ISAL_DECOMP_OK && q.block_state == ISAL_BLOCK_FINISH && q.avail_in == 0 &&
                 q.read_in_length < 8 && q.tmp_in_size == 0 && q.crc == crc && q.total_out == isize;
          out = static_cast<long>(q.total_out);
          done = true;
        }
#endif
        if (good && !done) {
          // zlib: every block without the fast inflater, and the empty ones.
          good = inflateReset(&zs) == Z_OK;
          if (good) {
            zs.next_in = s.in.get();
            zs.avail_in = static_cast<uInt>(body - 8);
            zs.next_out = reinterpret_cast<Bytef*>(to);
            zs.avail_out = static_cast<uInt>(most_out);
            const int rc = inflate(&zs, Z_FINISH);
            out = most_out - static_cast<long>(zs.avail_out);
            good = rc == Z_STREAM_END && zs.avail_in == 0 && static_cast<std::uint32_t>(out) == isize &&
                   (crc32(0L, reinterpret_cast<const Bytef*>(to), static_cast<uInt>(out)) & 0xffffffffUL) == crc;
          }
        }
        if (good) std::memset(to + out, 0, tail_size);
      }
      {
        std::lock_guard<std::mutex> lk(mu);
        s.got = out;
        s.state = good ? ready : unusual;
        if (!good) halted = true;
      }
      cv.notify_all();
    }
    if (zs_ready) inflateEnd(&zs);
  }

  const int fd;
  const bool fast;
  std::vector<slot_info> slot;
  std::vector<std::thread> worker;
  std::mutex mu;
  std::condition_variable cv;
  off_t offset = 0;          // of the next block to claim
  std::int64_t claimed = 0;  // blocks claimed by the threads
  std::int64_t taken = 0;    // blocks the reading took
  std::int64_t current = -1; // the block being read, its slot not to be reused
  bool halted = false;       // a block ended the claiming
  bool stopping = false;
};

// ---------------------------------------------------------------- the stream buffer

bool gzstreambuf::have_fast_inflate() {
#ifdef KORVALINE_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

gzstreambuf::gzstreambuf() : src_(new source), buffer_(new char[buffer_size + tail_size]) {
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

gzstreambuf::int_type gzstreambuf::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!(mode_ & std::ios::in) || !opened_ || error_ || data_done_) return traits_type::eof();

  long keep = gptr() - eback();
  if (keep > putback_size) keep = putback_size;

  if (!ahead_ && !blocks_ && !src_->looked()) {
    // The first bytes decide the form; a gzip file that is a regular file is
    // then read on the second thread when that is asked for and can help.
    if (!src_->start_form()) {
      data_done_ = true;
      damaged_ = src_->damaged;
      fail(src_->reason);
      return traits_type::eof();
    }
    compressed_ = src_->gzip();
    if (block_threads_ > 1 && src_->bgzf_start() && src_->regular_file()) {
      try {
        std::unique_ptr<blocks> b(new blocks(src_->fd, block_threads_, options_.fast_inflate));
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
        std::unique_ptr<ahead> a(new ahead(*src_));
        a->run();
        ahead_ = std::move(a);
      } catch (const std::system_error&) {
        // No second thread to be had: read here.
      } catch (const std::bad_alloc&) {
      }
    }
  }

  char* start;
  long got;
  int member = member_;
  if (blocks_) {
    got = blocks_->take(gptr() - keep, keep, &start, &member);
    if (got == 0) {
      // The end (no block can change under the put-back bytes any more).
      start = buffer_.get() + putback_size;
      if (keep > 0) std::memmove(start - keep, gptr() - keep, static_cast<size_t>(keep));
    }
    if (got < 0) {
      // A block to be read on one thread: the data stop here.
      data_done_ = true;
      handed_over_ = true;
      start = buffer_.get() + putback_size;
      std::memset(start, 0, tail_size);
      setg(start, start, start);
      fail("the data are to be read again on one thread");
      return traits_type::eof();
    }
  } else if (ahead_) {
    got = ahead_->take(gptr() - keep, keep, &start, &member);
  } else {
    start = buffer_.get() + putback_size;
    if (keep > 0) std::memmove(start - keep, gptr() - keep, static_cast<size_t>(keep));
    got = src_->produce(start, buffer_size - putback_size);
    member = src_->member;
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
