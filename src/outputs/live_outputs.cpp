#include "live_outputs.h"

#include <cstring>

namespace live_outputs {

cut_point published[2] = {{{-1, -1, -1, -1}, 0}, {{-1, -1, -1, -1}, 0}};
std::atomic<int> published_index{0};
std::atomic<int> output_fd[max_outputs] = {{-1}, {-1}, {-1}, {-1}};
text_out* slot_owner[max_outputs] = {};
bool slot_regular[max_outputs] = {};
bool slot_gz[max_outputs] = {};
cut_point live = {{-1, -1, -1, -1}, 0};
std::atomic<long> main_thread_id{0};
std::atomic<int> compressed_started{0};
std::atomic<int> noted_signal{0};
long long closed_results_rows = 0;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");

const unsigned char bgzf_eof[28] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43,
                                    0x02, 0,    0x1b, 0,    0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {
char index_name[4096];
std::atomic<bool> index_noted{false};
}  // namespace

void note_index_in_progress(const char* name) {
  index_noted.store(false);
  if (name == nullptr || std::strlen(name) >= sizeof index_name) return;
  std::strcpy(index_name, name);
  index_noted.store(true);
}

const char* index_in_progress() { return index_noted.load() ? index_name : nullptr; }

void publish_live() {
  const int next = 1 - published_index.load(std::memory_order_relaxed);
  published[next] = live;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  published_index.store(next, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

int take_slot(text_out* owner) {
  for (int i = 0; i < max_outputs; ++i)
    if (slot_owner[i] == nullptr) {
      slot_owner[i] = owner;
      return i;
    }
  return -1;
}

}  // namespace live_outputs
