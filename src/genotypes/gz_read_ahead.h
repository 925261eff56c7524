// The second thread of a stream buffer: it runs the source ahead of the
// reading.
#pragma once

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "gz_format.h"
#include "gz_source.h"

// The second thread runs the source ahead of the reading into a ring of
// blocks; the reading takes them in order. Each block has room for the
// put-back characters before its data and the NUL tail after them.
struct gz_read_ahead {
  static constexpr int blocks = 8;
  static constexpr long room = gz::buffer_size - gz::putback_size;

  explicit gz_read_ahead(gz_source& s) : src(s) {
    for (auto& b : block) b.mem.reset(new char[gz::buffer_size + gz::tail_size]);
  }
  ~gz_read_ahead() { stop(); }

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
    char* s = block[nb].mem.get() + gz::putback_size;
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
      const long got = src.produce(block[nb].mem.get() + gz::putback_size, room);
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
  gz_source& src;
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
