// The run log (--log FILE): every byte the two console streams carry, in the
// order the console shows them, copied to a file; the console itself is
// unchanged.
//
// From start_capture() on, std::cout and std::cerr write through a stream
// buffer that hands every piece of text at once to the stream's own buffer
// (so the console gets exactly what it got before, when it got it) and keeps
// a copy. Both streams share one lock and one copy, so the copy holds the
// text of the two streams interleaved in the order it was written; standard
// output is flushed before anything is written to standard error (the tie of
// std::cerr to std::cout, and every error block flushes it first), so that
// order is the order in which the console shows it. Until the log is open
// the copy is kept in memory (the banner and the echo of the options come
// before the command line is known); after open_log() it goes to the file
// whenever a stream is flushed (every console line is flushed when it is
// complete). stop_capture() gives the streams their own buffers back.
#pragma once

#include <string>

#include "error.h"

namespace console {

// Starts keeping what the two streams print. Called once, by the main
// thread, before anything is printed.
void start_capture();
// Opens (creates, locks and empties) the log and writes to it what was kept;
// from then on it follows the console. The error record when the file
// cannot be opened (naming the system's reason) or another run holds it.
error_record open_log(const std::string& name);
// Ends the capture: the streams write to their own buffers again, the log
// (if open) gets its last text and is closed.
void stop_capture();
// Whether the log is open.
bool log_open();
// After a write to the log failed: its name and the system's reason (the
// run still goes on: the console has every line).
bool log_failed();
const std::string& log_name();
const char* log_failure();
// Writes to the log the part of a line kept so far (before the process ends
// without returning through run()).
void flush_log();
// The log's descriptor for the stop-signal handler (-1 when there is no log);
// reading it is async-signal-safe.
int log_descriptor();

}  // namespace console
