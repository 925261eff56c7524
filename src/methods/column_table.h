// The table of the results file's column groups: one entry per test (or
// summary) in results-file order. The same table writes the header and forms
// every row, so the two cannot disagree.
#pragma once

#include <cstddef>
#include <string>

#include "marker_work.h"
#include "state.h"

// Header words of the single-marker results file (without the newline).
std::string table_header(const run_state& st);

// Forms the rows of a marker whose probabilities are normalised (for each
// group of traits, its marker w.data(st, g)), in w.traits[t].row: the eight
// fixed fields and the values of every test that draws no random numbers.
// The tests that draw (and, under --test-beta, every test from the synthetic
// one on, whose phenotype is drawn) are left for finish_row; their places are
// kept in the trait's holes. Reads the run state only: any worker may call
// it, for any marker, at any time.
void form_row(const run_state& st, marker_work& w);

// Runs the tests form_row left, in marker order, trait by trait (with
// several traits, each on its own stream of the generator), and inserts
// their values. Returns the exit status at the first trait that fails (a
// failed refit of the mixture to a synthetic phenotype ends the run).
int finish_row(run_state& st, marker_work& w);

// The complete row of trait t after finish_row.
const std::string& finished_row(const marker_work& w, std::size_t trait = 0);

// Three entries of the table, for the tests of their draws and columns.
// --test-beta: draws the marker's synthetic phenotype and genotype and
// appends the synthetic test's values; returns the exit status.
int magic_values(run_state& st, marker_work& w, row_text& o);
// --perm-verbose: the mean test on each stored permutation (w.mean_ok and
// w.mean_p hold the observed test's outcome; w.m.d and w.m.sxx the dosage).
void perm_verbose_values(const run_state& st, marker_work& w, row_text& o);
// --perm-Besag-Clifford: the sequential permutation p-value.
int besag_clifford_values(run_state& st, marker_work& w, row_text& o);
