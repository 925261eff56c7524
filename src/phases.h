// The phases of a run and the per-marker block writers, each implemented in the
// file of its capability. Every phase returns an exit status (0 = go on), except
// where noted.
#pragma once

#include "state.h"

// options.cpp: banner; argument scan with echo lines, combination check, warnings
// and adjustment, compatibility check, announcements, seeding of the generator.
void print_banner(const char* argv0);
// --help, --version (where the scan would meet them as options) and a command
// line without arguments are answered without the banner: the usage, the
// version line, or the usage line and where to find the options. Returns the
// exit status, or -1 when the run goes on.
int answer_without_run(int argc, char** argv);
int parse_command_line(int argc, char** argv, run_state& st);

// pheno_read.cpp: exclusion list, phenotype file, hand-over into st.ph.
int read_phenotypes(run_state& st);

// pheno_prep.cpp: summaries, ties warning, residuals, quantile normalisation.
// A failure is reported with status 100.
int prepare_phenotypes(run_state& st);
// The same for one trait (its selector labels the phenotype's summary).
int prepare_phenotypes(const io_spec& cfg, trait_prep& t);

// traits.cpp: each trait's results file (checked: none that cannot be
// named, no two the same), the groups of traits with the same individuals,
// and every trait's preparation in order (summaries and residuals, mixture,
// permutations, binary prefit), then the interaction covariate. Returns an
// exit status.
int prepare_traits(run_state& st);
// --pred: every trait prepared again for the markers of chromosome c (1-23),
// on its phenotype less its chromosome-c predictions, its generator started
// again from --sim-seed. Returns an exit status.
int prepare_traits_for_chromosome(run_state& st, int c);
// The results file of one trait of several: the trait's name put before the
// extension of --out (out.txt -> out.T.txt, out.txt.gz -> out.T.txt.gz,
// out -> out.T).
std::string trait_results_name(const std::string& out, const std::string& trait);

// permutation.cpp: phenotype store (slot 0 = normal phenotype) and pre-generated
// permutations. Always called, so slot 0 exists in every run.
int pregenerate_permutations(run_state& st);
int pregenerate_permutations(const run_switches& sw, trait_prep& t);
// permutation.cpp: number R of permuted phenotypes kept in the store for the
// switches and N (0 without a permutation option or --test-beta).
int permutation_count(const run_switches& sw, int n);

// method_interaction.cpp / method_logistic.cpp: pre-scan set-up.
int choose_interaction_covariate(run_state& st);
int setup_binary(run_state& st);
int setup_binary(const run_switches& sw, const io_spec& cfg, trait_prep& t);

// geno_scan.cpp / locus_scan.cpp: lists read before the results file.
int read_inclusion_list(run_state& st);
int read_loci_list(run_state& st);

// geno_scan.cpp: every genotype file readable, checked before any output is opened.
int check_genotype_files(run_state& st);

// results_writer.cpp: the results, copy and summary statistics files can be
// written where they are named (the folder exists and takes files), judged
// before any input is read; the opening says the same when it fails later
// all the same.
int check_output_places(const run_state& st);

// results_writer.cpp / copy_writer.cpp: the outputs are opened and locked but
// left as they are; start_outputs empties them and writes the results header
// once every start-up check has passed.
int open_results(run_state& st);
int open_copy(run_state& st);
int open_sumstats(run_state& st);
int start_outputs(run_state& st);

// sumstats_writer.cpp: the test whose summary statistics --sumstats writes,
// checked with the command line.
int choose_sumstats_test(run_state& st);
// sumstats_writer.cpp: the summary statistics file of a trait emptied and
// its header written (from start_outputs).
int start_sumstats(run_state& st, std::size_t trait);

// run_log.cpp: --log checked against the other files and opened, or the
// console's copy ended when there is no log.
int open_run_log(run_state& st);
// run_log.cpp: the error when --log names a file the run reads or writes (the
// names of several traits' files are known only once the phenotype file's
// header is read).
int check_log_file(const run_state& st);

// geno_scan.cpp / locus_scan.cpp: the genotype scans, totals included.
int run_single_scan(run_state& st);
int run_locus_scan(run_state& st);
