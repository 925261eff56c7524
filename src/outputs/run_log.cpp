// --log: the run's console copied to a file, opened as soon as the command
// line is read, so that it holds the banner and every line after it.
#include "console_log.h"
#include "error.h"
#include "exit_status.h"
#include "phases.h"
#include "results_writer.h"

int check_log_file(const run_state& st) {
  const std::string& name = st.cfg.log_file;
  if (name.empty()) return status_ok;
  bool clash = false;
  for (const std::string& f : input_names(st)) clash = clash || same_file(name, f);
  for (const std::string& f : output_names(st)) clash = clash || same_file(name, f);
  if (clash)
    return report(error_record::make(error_class::inconsistent,
                                     "log file [ " + name + " ] is also an input or output file")
                      .about(name));
  return status_ok;
}

int open_run_log(run_state& st) {
  const std::string& name = st.cfg.log_file;
  if (name.empty()) {
    console::stop_capture();
    return status_ok;
  }
  // Opening empties it: it may not be a file the run reads or writes.
  if (const int s = check_log_file(st)) return s;
  if (const error_record e = console::open_log(name)) return report(e);
  return status_ok;
}
