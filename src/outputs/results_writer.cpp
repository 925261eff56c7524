// Results file: header, the guard against outputs that are inputs, opening and
// closing. The single-marker header words come from the table of tests that
// also forms the rows (column_table.cpp).
#include "results_writer.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "exit_status.h"
#include "error.h"
#include "methods.h"
#include "mixture.h"
#include "phases.h"
#include "dosage_adjust.h"
#include "snphwe.h"
#include "summary.h"
#include "column_table.h"

namespace {

void add(std::string& h, const char* words) {
  h.push_back(' ');
  h += words;
}

// "normal.mean.p" -> "normal.mean.log10p", also for the numbered and the
// sequential permutation columns ("normal.mean.p3", "normal.mean.pPerm").
std::string log10p_word(const std::string& w) {
  const std::size_t at = w.rfind(".p");
  if (at == std::string::npos) return w;
  const std::string rest = w.substr(at + 2);
  bool numbered = !rest.empty();
  for (char c : rest) numbered = numbered && c >= '0' && c <= '9';
  if (!rest.empty() && !numbered && rest != "Perm") return w;
  return w.substr(0, at + 1) + "log10" + w.substr(at + 1);
}

std::string log10p_header(const std::string& h) {
  std::string out, word;
  for (std::size_t i = 0; i <= h.size(); ++i) {
    if (i == h.size() || h[i] == ' ') {
      if (!out.empty()) out.push_back(' ');
      out += log10p_word(word);
      word.clear();
    } else {
      word.push_back(h[i]);
    }
  }
  return out;
}

std::string plain_header(const run_state& st);

}  // namespace

std::string results_header(const run_state& st) {
  std::string h = plain_header(st);
  return st.sw.log10p ? log10p_header(h) : h;
}

namespace {

std::string plain_header(const run_state& st) {
  const run_switches& sw = st.sw;
  std::string h = "id1 id2 pos alleleA alleleB meanAA meanAB meanBB";

  if (sw.method_multisnp) {
    // The multi-marker rows carry the eight fixed fields and one version's
    // regression values only; with both versions each row names its version.
    if (sw.normal && sw.qqnormal)
      add(h, "multiSNP.beta multiSNP.se multiSNP.p multiSNP.explVar multiSNP.explVarAdj "
             "multiSNP.locusID version");
    else if (sw.normal)
      add(h, "normal.multiSNP.beta normal.multiSNP.se normal.multiSNP.p normal.multiSNP.explVar "
             "normal.multiSNP.explVarAdj normal.multiSNP.locusID");
    else if (sw.qqnormal)
      add(h, "qqnormal.multiSNP.beta qqnormal.multiSNP.se qqnormal.multiSNP.p "
             "qqnormal.multiSNP.explVar qqnormal.multiSNP.explVarAdj qqnormal.multiSNP.locusID");
    return h;
  }

  return table_header(st);
}

}  // namespace

// ---------------------------------------------------------------- files

bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  std::error_code ea, eb;
  fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
  fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  if (!ea && !eb && pa.lexically_normal() == pb.lexically_normal()) return true;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return false;
}

std::vector<std::string> input_names(const run_state& st) {
  std::vector<std::string> inputs;
  inputs.push_back(st.cfg.pheno_file);
  if (st.cfg.exclude_set) inputs.push_back(st.cfg.exclude_file);
  if (st.sw.only) inputs.push_back(st.sw.only_file);
  if (st.sw.loci) inputs.push_back(st.sw.loci_file);
  if (st.cfg.mix_hint_set) inputs.push_back(st.cfg.mix_hint_file);
  if (!st.cfg.sample_file.empty()) inputs.push_back(st.cfg.sample_file);
  for (const std::string& g : st.cfg.geno_files) inputs.push_back(g);
  return inputs;
}

std::vector<std::string> output_names(const run_state& st) {
  std::vector<std::string> outputs{st.cfg.out_file};
  if (st.sw.copy) outputs.push_back(st.sw.copy_file);
  if (st.sw.sumstats) {
    outputs.push_back(st.sw.sumstats_file);
    // The index beside a compressed one.
    const std::string& s = st.sw.sumstats_file;
    if (s.size() > 3 && s.compare(s.size() - 3, 3, ".gz") == 0) outputs.push_back(s + ".tbi");
  }
  return outputs;
}

int check_outputs_not_inputs(const run_state& st) {
  const std::vector<std::string> inputs = input_names(st);
  const std::vector<std::string> outputs = output_names(st);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const std::string* o = &outputs[k];
    bool clash = false;
    for (const std::string& i : inputs) clash = clash || same_file(*o, i);
    for (std::size_t j = 0; j < k; ++j) clash = clash || same_file(*o, outputs[j]);
    if (clash) {
      return report(error_record::make(error_class::inconsistent, "output file [ " + *o + " ] is also an input file")
                 .about(*o));
    }
  }
  return status_ok;
}

int open_results(run_state& st) {
  int s = check_outputs_not_inputs(st);
  if (s != status_ok) return s;
  std::cout << "# opening output file [ " << st.cfg.out_file << " ]\n";
  std::cout.flush();
  switch (st.results.open(st.cfg.out_file, true)) {
    case text_out::open_result::ok: return status_ok;
    case text_out::open_result::locked: return fatal_output_locked(st.cfg.out_file);
    case text_out::open_result::cannot_open: break;
  }
  return report(error_record::make(error_class::cannot_open, "cannot open output file").about(st.cfg.out_file));
}

int fatal_output_locked(const std::string& name) {
  return report(error_record::make(error_class::cannot_open, "another run is writing output file [ " + name + " ]")
             .about(name));
}

int start_outputs(run_state& st) {
  // The copy and the summary statistics first: the results file is the one
  // whose rows mark how far an interrupted run got.
  if (st.copy.is_open() && !st.copy.start()) return fatal_write_failed(st.copy);
  if (const int s = start_sumstats(st)) return s;
  if (!st.results.start()) return fatal_write_failed(st.results);
  st.results.word(results_header(st));
  if (!st.results.end_line()) return fatal_write_failed(st.results);
  return status_ok;
}

void note_record_member(run_state& st, int member, const marker_data& m) {
  member_mark& k = st.member_start;
  if (member == k.member) return;
  k.member = member;
  st.results.remember(k.results);
  st.copy.remember(k.copy);
  st.sumstats.remember(k.sumstats);
  k.record = m.record;
  k.id2 = m.id2;
}

std::string remove_damaged_rows(run_state& st, int damaged_member) {
  const member_mark& k = st.member_start;
  if (damaged_member < 0 || damaged_member != k.member) return "";
  if (!st.results.moved_since(k.results) && !st.copy.moved_since(k.copy) && !st.sumstats.moved_since(k.sumstats))
    return "";
  const std::string from = "line " + std::to_string(k.record) + " snp " + k.id2;
  // The copy first: the results file's rows mark how far the run got.
  bool cut = true;
  if (st.copy.is_open() && st.copy.moved_since(k.copy)) cut = st.copy.cut_back(k.copy) && cut;
  if (st.sumstats.is_open() && st.sumstats.moved_since(k.sumstats)) cut = st.sumstats.cut_back(k.sumstats) && cut;
  if (st.results.moved_since(k.results)) cut = st.results.cut_back(k.results) && cut;
  if (cut) return "the rows from " + from + " on were removed from the outputs";
  return "the rows from " + from + " on come from the damaged data (could not be removed)";
}

int close_outputs(run_state& st) {
  if (st.copy.is_open() && !st.copy.close()) return fatal_write_failed(st.copy);
  const bool sumstats = st.sumstats.is_open();
  if (sumstats && !st.sumstats.close()) return fatal_write_failed(st.sumstats);
  if (st.results.is_open() && !st.results.close()) return fatal_write_failed(st.results);
  // Every output complete: the index of the summary statistics.
  return sumstats ? finish_sumstats(st) : status_ok;
}
