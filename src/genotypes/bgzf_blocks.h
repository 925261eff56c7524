// The BGZF block pool of a stream buffer: threads that inflate the blocks of
// a BGZF file ahead of the reading.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef KORVALINE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "gz_format.h"
#include "vector_state.h"

// Threads that inflate the blocks of a BGZF file into a ring of slots, read
// with pread from the file's start; the reading takes the slots in block
// order. A thread takes the next block's header under the lock (the header
// gives the size, so the place of the block after it), then reads and
// inflates the block alone. A block that is anything but a clean BGZF block
// ends the claiming: the reading gets -1 there and hands over.
struct bgzf_block_pool {
  static constexpr long most_out = 65536;  // the largest output of a block

  // `start`: the offset of the first block to inflate (0, the file's start).
  bgzf_block_pool(int file, int threads, bool fast_inflate, off_t start = 0)
      : fd(file), fast(fast_inflate), offset(start) {
    const int n = 2 * threads + 2;
    slot.resize(static_cast<size_t>(n));
    for (auto& s : slot) {
      s.in.reset(new unsigned char[65536]);
      s.out.reset(new char[gz::putback_size + most_out + gz::tail_size]);
    }
  }
  ~bgzf_block_pool() { stop(); }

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
  // hand over (*where, when given, then gets that block's offset in the
  // file); *member gets its number (empty blocks count as members).
  long take(const char* from, long keep, char** start, int* member, off_t* where = nullptr) {
    char saved[gz::putback_size];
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
      if (state == unusual) {
        if (where) *where = slot_of(k).at;
        return -1;
      }
      slot_info& s = slot_of(k);
      if (s.got == 0) continue;  // an empty block: the next member
      char* d = s.out.get() + gz::putback_size;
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
    off_t at = 0;  // the block's offset in the file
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

  // One thread's inflaters, kept from block to block.
  struct inflaters {
    z_stream zs{};
    bool zs_ready = false;
#ifdef KORVALINE_HAVE_ISAL
    std::unique_ptr<inflate_state> isal{new inflate_state};
    const bool avx = vector_state::have_avx();
#endif
    inflaters() { zs_ready = inflateInit2(&zs, -15) == Z_OK; }
    ~inflaters() {
      if (zs_ready) inflateEnd(&zs);
    }
  };

  // Under the lock: the next block for this thread, its header read and
  // checked; *k its number, *at its offset, *size its size. False when the
  // pool stops; a block that is not a clean BGZF block is marked in its
  // slot (the claiming halts there) and claimed == true with *size 0.
  bool claim(std::int64_t* k, off_t* at, size_t* size) {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] {
      const std::int64_t low = current >= 0 ? current : taken;
      return stopping || (!halted && claimed - low < static_cast<std::int64_t>(slot.size()));
    });
    if (stopping) return false;
    *k = claimed++;
    slot_info& s = slot_of(*k);
    s.seq = *k;
    s.state = pending;
    s.at = offset;
    unsigned char h[bgzf_header_size];
    size_t got = 0;
    int state = pending;
    *at = offset;
    *size = 0;
    if (!read_at(h, sizeof h, offset, &got)) {
      state = unusual;
    } else if (got == 0) {
      state = at_end;
    } else if (got < sizeof h || !is_bgzf_header(h)) {
      state = unusual;
    } else {
      *size = (static_cast<size_t>(h[16]) | static_cast<size_t>(h[17]) << 8) + 1;
      if (*size < bgzf_header_size + 8 + 2) state = unusual;
      offset += static_cast<off_t>(*size);
    }
    if (state != pending) {
      s.state = state;
      halted = true;
      *size = 0;
      lk.unlock();
      cv.notify_all();
    }
    return true;
  }

  // Reads and inflates block k of `size` bytes at `at` into its slot; false
  // unless the block inflated cleanly, its checksum and length right.
  bool inflate_one(inflaters& z, slot_info& s, off_t at, size_t size, long* out) {
    // The block after its header: deflate data, then the crc and length.
    const size_t body = size - bgzf_header_size;
    size_t got = 0;
    *out = 0;
    if (!z.zs_ready || !read_at(s.in.get(), body, at + static_cast<off_t>(bgzf_header_size), &got) || got != body)
      return false;
    const unsigned char* t = s.in.get() + body - 8;
    auto word = [t](int i) {
      return static_cast<std::uint32_t>(t[i]) | static_cast<std::uint32_t>(t[i + 1]) << 8 |
             static_cast<std::uint32_t>(t[i + 2]) << 16 | static_cast<std::uint32_t>(t[i + 3]) << 24;
    };
    const std::uint32_t crc = word(0), isize = word(4);
    char* to = s.out.get() + gz::putback_size;
    if (isize > static_cast<std::uint32_t>(most_out)) return false;
    bool good;
#ifdef KORVALINE_HAVE_ISAL
    if (fast && isize > 0) {
      inflate_state& q = *z.isal;
      isal_inflate_init(&q);
      q.crc_flag = ISAL_GZIP_NO_HDR;
      q.next_in = s.in.get();
      q.avail_in = static_cast<std::uint32_t>(body - 8);
      q.next_out = reinterpret_cast<std::uint8_t*>(to);
      q.avail_out = static_cast<std::uint32_t>(most_out);
      const int rc = isal_inflate(&q);
      clear_upper_vector_state(z.avx);
      good = rc == ISAL_DECOMP_OK && q.block_state == ISAL_BLOCK_FINISH && q.avail_in == 0 &&
             q.read_in_length < 8 && q.tmp_in_size == 0 && q.crc == crc && q.total_out == isize;
      *out = static_cast<long>(q.total_out);
      if (good) std::memset(to + *out, 0, gz::tail_size);
      return good;
    }
#endif
    // zlib: every block without the fast inflater, and the empty ones.
    z_stream& zs = z.zs;
    if (inflateReset(&zs) != Z_OK) return false;
    zs.next_in = s.in.get();
    zs.avail_in = static_cast<uInt>(body - 8);
    zs.next_out = reinterpret_cast<Bytef*>(to);
    zs.avail_out = static_cast<uInt>(most_out);
    const int rc = inflate(&zs, Z_FINISH);
    *out = most_out - static_cast<long>(zs.avail_out);
    good = rc == Z_STREAM_END && zs.avail_in == 0 && static_cast<std::uint32_t>(*out) == isize &&
           (crc32(0L, reinterpret_cast<const Bytef*>(to), static_cast<uInt>(*out)) & 0xffffffffUL) == crc;
    if (good) std::memset(to + *out, 0, gz::tail_size);
    return good;
  }

  // A thread of the pool: claims the next block, inflates it, hands it over.
  void inflate_blocks() {
    inflaters z;
    for (;;) {
      std::int64_t k;
      off_t at;
      size_t size;
      if (!claim(&k, &at, &size)) break;
      if (size == 0) continue;  // the claiming halted at this block
      slot_info& s = slot_of(k);
      long out = 0;
      const bool good = inflate_one(z, s, at, size, &out);
      {
        std::lock_guard<std::mutex> lk(mu);
        s.got = out;
        s.state = good ? ready : unusual;
        if (!good) halted = true;
      }
      cv.notify_all();
    }
  }

  const int fd;
  const bool fast;
  off_t offset;              // of the next block to claim
  std::vector<slot_info> slot;
  std::vector<std::thread> worker;
  std::mutex mu;
  std::condition_variable cv;
  std::int64_t claimed = 0;  // blocks claimed by the threads
  std::int64_t taken = 0;    // blocks the reading took
  std::int64_t current = -1; // the block being read, its slot not to be reused
  bool halted = false;       // a block ended the claiming
  bool stopping = false;
};
