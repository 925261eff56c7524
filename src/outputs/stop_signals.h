// The stop signals of a run: an interrupted run cuts its outputs back to the
// last complete row and says so.
#pragma once

#include <signal.h>

// Installs the handlers of SIGINT, SIGTERM and SIGHUP: the outputs are cut
// back to the last complete row of the results file (the copy file to the
// lines of the same markers), standard error says which signal ended the run
// and how many markers the results file holds, or that no results were
// written when it had not been started (an output this run created and never
// started is removed), and the process exits with status 128 + the signal
// number. Called once, from the
// main thread, before any output is opened.
//
// Plain outputs are cut back in the handler itself. While a compressed output
// is being written the handler only notes the signal: the run stops at the
// end of the next results row, when the rows still in memory are written out
// in a last block. Should that row not come within a second (a scan waiting
// for its input, say), or a second signal come, the outputs are cut back in
// the handler to the blocks already written.
void install_stop_handlers();
// Makes the calling thread the one that handles the stop signals (the one
// that writes the outputs: the writer of a scan on several threads, until the
// main thread takes them back).
void take_stop_signals();
// The signal noted by the handler and not yet acted on, 0 when none (for the
// end of a run that finished meanwhile).
int pending_stop_signal();
// Ends the process after a noted signal: what the handler does otherwise.
[[noreturn]] void stop_after_signal(int sig);

// While it lives, the stop signals wait on the calling thread: for steps
// that go together (emptying the outputs and writing the header). A signal
// that came meanwhile is handled when it ends.
class stop_signals_held {
 public:
  stop_signals_held();
  ~stop_signals_held();
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;

 private:
  sigset_t saved_;
};
