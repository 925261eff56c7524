// --log: the run's console copied to a file, opened as soon as the command
// line is read, so that it holds the banner and every line after it.
#include "console_log.h"
#include "error.h"
#include "exit_status.h"
#include "loco_pred.h"
#include "phases.h"
#include "results_writer.h"

int check_log_file(const run_state& st) {
  const std::string& name = st.cfg.log_file;
  if (name.empty()) return status_ok;
  bool clash = false;
  for (const std::string& f : input_names(st)) clash = clash || same_file(name, f);
  for (const std::string& f : output_names(st)) clash = clash || same_file(name, f);
  // The prediction files --pred lists are read only after the log is open,
  // which would have emptied one of them; a list that cannot be read is
  // reported when it is read.
  std::vector<loco_list_entry> list;
  loco_error err;
  if (!st.cfg.pred_list.empty() && read_loco_list(st.cfg.pred_list, list, &err))
    for (const loco_list_entry& e : list) clash = clash || same_file(name, e.path);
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
