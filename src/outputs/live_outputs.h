// The table of live outputs: what the stop-signal handler reads of every open
// output, and what the checked writer keeps up to date. It lies below both
// the writer (output.cpp) and the handler (stop_signals.cpp), so that neither
// header needs the other.
//
// What the signal handler reads: for every open output its descriptor and,
// in two alternating records, the lengths to cut the outputs back to and the
// number of results rows they hold. The main thread fills the record not in
// use and then switches to it with one atomic store; the handler always runs
// on the main thread (it forwards a signal that reaches another thread), so
// it sees either the old record or the new one, each consistent. A published
// length never exceeds what the file holds, so cutting back never extends a
// file; for a compressed output it is the end of a block that ended a line.
#pragma once

#include <atomic>

class text_out;

namespace live_outputs {

// Room for the results files of many traits and the copy file.
constexpr int max_outputs = 4096;

struct cut_point {
  long long length[max_outputs];  // -1: leave the file as it is
  long long rows;                 // -1: no output started yet
};

extern cut_point published[2];
extern std::atomic<int> published_index;
// Slots below this have been taken at some time: only they are read.
extern std::atomic<int> slots_used;
extern std::atomic<int> output_fd[max_outputs];
extern text_out* slot_owner[max_outputs];
extern bool slot_regular[max_outputs];
extern bool slot_gz[max_outputs];
extern bool slot_fresh[max_outputs];      // created by this run and not started: removed on a stop
extern const char* slot_path[max_outputs];
extern cut_point live;                    // the main thread's current values
extern cut_point staging;                 // the main thread's lengths being formed
extern std::atomic<long> main_thread_id;
extern std::atomic<int> compressed_started;  // compressed outputs being written
extern std::atomic<int> noted_signal;        // a signal whose handling waits for a row end
extern long long closed_results_rows;        // rows of the results file once it is closed, -1 before

// The end-of-file block of BGZF: an empty block, as bgzip ends its files.
extern const unsigned char bgzf_eof[28];

// A file being written outside the table (the tabix index, built under a
// name of its own once the outputs are complete): an interrupted run
// removes it. nullptr: none.
void note_index_in_progress(const char* name);
// For the handler: the name noted, or nullptr.
const char* index_in_progress();

// Copies `live` (its slots in use) into the record not in use and switches
// to it.
void publish_live();
// A free slot of the table for `owner`, without a descriptor and left as it
// is by a cut until its output publishes a length; -1 when every slot is
// taken.
int take_slot(text_out* owner);
// The slots in use so far (those a loop over the table need look at).
inline int used_slots() { return slots_used.load(std::memory_order_relaxed); }

}  // namespace live_outputs
