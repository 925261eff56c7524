// Run sequence: the phases in their fixed order, each returning its status.
#include "run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "console.h"
#include "console_log.h"
#include "error.h"
#include "exit_status.h"
#include "geno_scan.h"
#include "output.h"
#include "stop_signals.h"
#include "geno_inputs.h"
#include "loco_scan.h"
#include "phases.h"

namespace {

int run_phases(run_state& st, int argc, char** argv) {
  int s = parse_command_line(argc, argv, st);
  if (s != status_ok) return s;

  // An output that cannot be written ends the run before any input is read.
  s = check_output_places(st);
  if (s != status_ok) return s;

  // The genotype files' individuals decide which phenotype lines are analysed.
  s = open_genotype_files(st);
  if (s != status_ok) return s;
  if ((s = check_chr_option(st)) != status_ok) return s;

  s = read_phenotypes(st);
  if (s != status_ok) return s;

  s = map_genotype_individuals(st);
  if (s != status_ok) return s;

  s = prepare_traits(st);
  if (s != status_ok) return s;
  if (st.sw.only && (s = read_inclusion_list(st)) != status_ok) return s;
  if (st.sw.loci && (s = read_loci_list(st)) != status_ok) return s;
  if ((s = check_genotype_files(st)) != status_ok) return s;
  // Every output is opened and locked before any is emptied: a run that
  // cannot start leaves the files of an earlier run as they were.
  if ((s = open_results(st)) != status_ok) return s;
  if (st.sw.copy && (s = open_copy(st)) != status_ok) return s;
  if (st.sw.sumstats && (s = open_sumstats(st)) != status_ok) return s;
  if ((s = start_outputs(st)) != status_ok) return s;

  return st.sw.method_multisnp ? run_locus_scan(st) : run_single_scan(st);
}

}  // namespace

int run(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  install_stop_handlers();
  // Kept for --log, which is known only once the command line is read.
  console::start_capture();
  run_state st;
  int status = answer_without_run(argc, argv);
  try {
    if (status < 0) {
      print_banner(argc > 0 ? argv[0] : "korvaline");
      status = run_phases(st, argc, argv);
    }
  } catch (const std::bad_alloc&) {
    // A request larger than the machine can give (a huge --perm-verbose count,
    // say) ends the run like any other fatal error, with the files that are
    // open closed on the way out.
    status = report(error_record::make(error_class::internal, "out of memory"));
  }
  if (status == status_stop_ok) status = status_ok;
  // A signal noted while a compressed output was written, which the run
  // outran: it still ends as interrupted.
  if (const int sig = pending_stop_signal()) stop_after_signal(sig);
  // Leaving st closes the open files; each keeps the complete lines written.
  // Standard output on a full disk fails only here, when its buffer goes out:
  // a run whose messages were lost does not end as a success.
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
    const int s = report(write_failed_stdout());
    if (status == status_ok) status = s;
  }
  console::stop_capture();
  // A log that could not be written to the end: the console has every
  // line, but the run does not end as a success.
  if (console::log_failed()) {
    const int s = report(write_failed(console::log_name(), console::log_failure()));
    if (status == status_ok) status = s;
  }
  return status;
}
