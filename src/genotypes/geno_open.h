// Genotype files before the scan: which format a file is, its source, its
// individuals' identifiers, and where each individual goes.
#pragma once

#include <memory>
#include <string>

#include "config.h"
#include "geno_source.h"
#include "state.h"

// The format of a file by its first bytes: BGEN by its header, VCF/BCF by
// "##fileformat=VCF" or "BCF\2" (plain or after BGZF/gzip decompression);
// everything else, and every file that is not a regular file (a pipe, a
// missing file), is text.
geno_format sniff_geno_format(const std::string& path);

// A source for the format, configured by the run's options; nullptr when this
// build cannot read the format (*why then says so).
std::unique_ptr<geno_source> make_geno_source(geno_format f, const io_spec& cfg, std::string* why);

// Phase before the phenotype file: one geno_input per --geno; the sample file
// read; BGEN and VCF/BCF files opened and their identifiers taken; the
// identifiers checked (duplicates, the same individuals in every file, all
// files with identifiers or none). Returns an exit status.
int open_genotype_files(run_state& st);

// Phase after the phenotype file: the mapping of every file's individuals to
// the analysed individuals (by identifier, or by position), handed to the
// sources. Returns an exit status.
int map_genotype_individuals(run_state& st);
