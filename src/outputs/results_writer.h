// Results file and copy file: header, one row (or copy line) per marker, the
// guard against outputs that would overwrite inputs, and the checked close.
#pragma once

#include <string>
#include <vector>

#include "state.h"

// Header words of the results file for the switches in force (without the
// newline); the rows are formed from the same table of tests.
std::string results_header(const run_state& st);
// The results file of each trait (--out itself for one trait), and its
// summary statistics file (--sumstats itself).
std::vector<std::string> results_names(const run_state& st);
std::vector<std::string> sumstats_names(const run_state& st);

// The copy line of one marker from the values as read (calls already formed
// when the calls form is in force), without its line end.
class row_text;
void form_copy_line(const run_state& st, const marker_data& m, row_text& o);

// The fatal error of an output that another run holds locked.
int fatal_output_locked(const std::string& name);

// Damaged genotype data: note_record_member is told the gzip member in which
// each record's data end, before the record's rows are written, and keeps the
// point of the outputs before the first record of each member;
// remove_damaged_rows cuts the outputs back to that point when the member
// given is the one found damaged (-1: none). It returns the line for the
// error message (its words, framed by the error record) naming the first
// record whose rows were removed, or "" when
// no row came from that member.
void note_record_member(run_state& st, int member, const marker_data& m);
// True when a results file got rows since the member's point.
bool results_moved_since(const run_state& st, const member_mark& k);
std::string remove_damaged_rows(run_state& st, int damaged_member);

// With several traits, the results files hold their rows in memory: they go
// out together, each file at the same row, once one file holds a large
// piece of text, or at once with `always`. Returns the exit status.
int flush_results(run_state& st, bool always);

// Closes the copy file, then the results file, each synced to storage; reports a failed write or
// close ("could not write output file") and returns the exit status.
int close_outputs(run_state& st);

// Ends the run, before anything is opened for writing, when --out or --copy
// names an input file or both name the same file. Returns the exit status.
int check_outputs_not_inputs(const run_state& st);

// The files the run reads and the files it writes, by name.
std::vector<std::string> input_names(const run_state& st);
std::vector<std::string> output_names(const run_state& st);

// True when the two names refer to the same file: the same normalised path,
// or the same device and inode when both exist.
bool same_file(const std::string& a, const std::string& b);
