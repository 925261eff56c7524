// The phases of a run and the per-marker block writers, each implemented in the
// file of its capability. Every phase returns an exit status (0 = go on), except
// where noted.
#pragma once

#include "state.h"

// options.cpp: banner; argument scan with echo lines, combination check, warnings
// and adjustment, compatibility check, announcements, seeding of the generator.
void print_banner(const char* argv0);
int parse_command_line(int argc, char** argv, run_state& st);

// pheno_read.cpp: exclusion list, phenotype file, hand-over into st.ph.
int read_phenotypes(run_state& st);

// pheno_prep.cpp: summaries, ties warning, residuals, quantile normalisation.
// Returns false after its own messages; the caller then exits with status 100.
bool prepare_phenotypes(run_state& st);

// permutation.cpp: phenotype store (slot 0 = normal phenotype) and pre-generated
// permutations. Always called, so slot 0 exists in every run.
int pregenerate_permutations(run_state& st);
// permutation.cpp: number R of permuted phenotypes kept in the store for the
// switches and N (0 without a permutation option or --test-beta).
int permutation_count(const run_switches& sw, int n);

// method_interaction.cpp / method_logistic.cpp: pre-scan set-up.
int choose_interaction_covariate(run_state& st);
int setup_binary(run_state& st);

// geno_scan.cpp / locus_scan.cpp: lists read before the results file.
int read_inclusion_list(run_state& st);
int read_loci_list(run_state& st);

// geno_scan.cpp: every genotype file readable, checked before any output is opened.
int check_genotype_files(run_state& st);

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
// sumstats_writer.cpp: the summary statistics file emptied and its header
// written (from start_outputs).
int start_sumstats(run_state& st);

// run_log.cpp: --log checked against the other files and opened, or the
// console's copy ended when there is no log.
int open_run_log(run_state& st);

// geno_scan.cpp / locus_scan.cpp: the genotype scans, totals included.
int run_single_scan(run_state& st);
int run_locus_scan(run_state& st);
