/*
 * Holds the table that tells the signal handler how much of each output to keep. A writer takes a
 * slot, changes its entry in live and calls publish_live, which fills the idle record and switches
 * the index. The fences order this only against a handler on the same thread, so updates belong to
 * the main thread.
 */
#include "live_outputs.h"

#include <cstring>

namespace live_outputs {

// Every slot is set up by take_slot before slots_used reaches it.
cut_point published[2] = {{{}, -1}, {{}, -1}};
std::atomic<int> published_index{0};
std::atomic<int> slots_used{0};
std::atomic<int> output_fd[max_outputs] = {};
text_out* slot_owner[max_outputs] = {};
bool slot_regular[max_outputs] = {};
bool slot_gz[max_outputs] = {};
bool slot_fresh[max_outputs] = {};
const char* slot_path[max_outputs] = {};
cut_point live = {{}, -1};
cut_point staging = {{}, -1};
std::atomic<long> main_thread_id{0};
std::atomic<int> compressed_started{0};
std::atomic<int> noted_signal{0};
long long closed_results_rows = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");

const unsigned char bgzf_eof[28] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43,
                                    0x02, 0,    0x1b, 0,    0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {
char index_name[4096];
std::atomic<bool> index_noted{false};
}  // namespace

void note_index_in_progress(const char* name) {
  // Cleared before the copy, so a signal arriving midway finds no name rather than half of one; a
  // null or overlong name stays unnoted.
  index_noted.store(false);
  if (name == nullptr || std::strlen(name) >= sizeof index_name) return;
  std::strcpy(index_name, name);
  index_noted.store(true);
}

const char* index_in_progress() { return index_noted.load() ? index_name : nullptr; }

void publish_live() {
  const int next = 1 - published_index.load(std::memory_order_relaxed);
  const int used = slots_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) published[next].length[i] = live.length[i];
  published[next].rows = live.rows;
  // The record must be complete before the index names it, or a signal in between could read a mix
  // of old and new lengths.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  published_index.store(next, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

int take_slot(text_out* owner) {
  for (int i = 0; i < max_outputs; ++i)
    if (slot_owner[i] == nullptr) {
      slot_owner[i] = owner;
      output_fd[i].store(-1);
      live.length[i] = -1;
      // Both records are reset, since a reused slot may still carry its former owner's length in
      // the idle one.
      published[0].length[i] = published[1].length[i] = -1;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      // The mark only rises: retaking freed slot 1 when it stands at 3 leaves it at 3.
      if (slots_used.load() <= i) slots_used.store(i + 1);
      return i;
    }
  return -1;
}

}  // namespace live_outputs
