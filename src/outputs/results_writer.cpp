// Results file: header, the guard against outputs that are inputs, opening and
// closing. The single-marker header words come from the table of tests that
// also forms the rows (column_table.cpp).
#include "results_writer.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <system_error>

#include "console.h"
#include "exit_status.h"
#include "live_outputs.h"
#include "error.h"
#include "methods.h"
#include "mixture.h"
#include "phases.h"
#include "dosage_adjust.h"
#include "snphwe.h"
#include "summary.h"
#include "column_table.h"
#include "stop_signals.h"

namespace {

// Puts one blank in front, so h must already hold a word. The text may carry several column names
// separated by blanks and is appended as it stands.
void add(std::string& h, const char* words) {
  h.push_back(' ');
  h += words;
}

// "normal.mean.p" -> "normal.mean.log10p", also for the numbered and the
// sequential permutation columns ("normal.mean.p3", "normal.mean.pPerm").
std::string log10p_word(const std::string& w) {
  // The last ".p" counts, and what follows it decides: nothing, digits only or "Perm" mark a
  // p-value column. A word such as "x.pval" leaves "val" and comes back unchanged.
  const std::size_t at = w.rfind(".p");
  if (at == std::string::npos) return w;
  const std::string rest = w.substr(at + 2);
  bool numbered = !rest.empty();
  for (char c : rest) numbered = numbered && c >= '0' && c <= '9';
  if (!rest.empty() && !numbered && rest != "Perm") return w;
  // Position at + 1 is just past the dot: for "normal.mean.p3", at is 11, so "normal.mean." and
  // "p3" are joined around "log10".
  return w.substr(0, at + 1) + "log10" + w.substr(at + 1);
}

// Rewrites the header word by word. The loop runs one step past the end so that the last word,
// which no blank follows, is converted too.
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

std::vector<std::string> results_names(const run_state& st) {
  if (st.results_names.empty()) return {st.cfg.out_file};
  return st.results_names;
}

std::vector<std::string> sumstats_names(const run_state& st) {
  if (st.sumstats_names.empty()) return {st.sw.sumstats_file};
  return st.sumstats_names;
}

// The renaming is applied to the finished line, so it reaches the multi-marker header and the
// table's header alike.
std::string results_header(const run_state& st) {
  std::string h = plain_header(st);
  return st.sw.log10p ? log10p_header(h) : h;
}

namespace {

std::string plain_header(const run_state& st) {
  const run_switches& sw = st.sw;
  // These eight words start the multi-marker header only; for other runs table_header supplies the
  // whole line.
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
    // With neither version switched on, the header stays at the eight fixed words.
    return h;
  }

  return table_header(st);
}

}  // namespace

// ---------------------------------------------------------------- files

namespace {

// What tells whether two names are one file: the name as given, its
// normalised absolute path (when it can be formed) and, when the file
// exists, its device and inode. Formed once per name, so that the outputs
// of thousands of traits are checked against each other in one sorted pass
// instead of pair by pair.
struct file_identity {
  std::string name, path;
  bool has_path = false, exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

file_identity identify(const std::string& name) {
  namespace fs = std::filesystem;
  file_identity id;
  id.name = name;
  if (name.empty()) return id;
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
  if (!ec) {
    id.path = p.lexically_normal().string();
    id.has_path = true;
  }
  struct stat sb;
  if (::stat(name.c_str(), &sb) == 0) {
    id.exists = true;
    id.dev = sb.st_dev;
    id.ino = sb.st_ino;
  }
  return id;
}

bool same(const file_identity& a, const file_identity& b) {
  if (a.name.empty() || b.name.empty()) return false;
  return a.name == b.name || (a.has_path && b.has_path && a.path == b.path) ||
         (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino);
}

// The names seen so far, looked up by each of the three marks of a file.
class file_set {
 public:
  void insert(const file_identity& id) {
    if (id.name.empty()) return;
    names_.insert(id.name);
    if (id.has_path) paths_.insert(id.path);
    if (id.exists) nodes_.insert({id.dev, id.ino});
  }
  bool holds(const file_identity& id) const {
    if (id.name.empty()) return false;
    return names_.count(id.name) > 0 || (id.has_path && paths_.count(id.path) > 0) ||
           (id.exists && nodes_.count({id.dev, id.ino}) > 0);
  }

 private:
  std::set<std::string> names_, paths_;
  std::set<std::pair<dev_t, ino_t>> nodes_;
};

}  // namespace

bool same_file(const std::string& a, const std::string& b) { return same(identify(a), identify(b)); }

std::vector<std::string> input_names(const run_state& st) {
  std::vector<std::string> inputs;
  inputs.push_back(st.cfg.pheno_file);
  if (st.cfg.exclude_set) inputs.push_back(st.cfg.exclude_file);
  if (st.sw.only) inputs.push_back(st.sw.only_file);
  if (st.sw.loci) inputs.push_back(st.sw.loci_file);
  if (st.cfg.mix_hint_set) inputs.push_back(st.cfg.mix_hint_file);
  if (!st.cfg.sample_file.empty()) inputs.push_back(st.cfg.sample_file);
  for (const std::string& g : st.cfg.geno_files) inputs.push_back(g);
  // --pred: the list, and each trait's prediction file once it is read.
  if (!st.cfg.pred_list.empty()) inputs.push_back(st.cfg.pred_list);
  for (const trait_prep* t : st.traits)
    if (!t->loco.pred.file.empty()) inputs.push_back(t->loco.pred.file);
  return inputs;
}

std::vector<std::string> output_names(const run_state& st) {
  std::vector<std::string> outputs = results_names(st);
  if (st.sw.copy) outputs.push_back(st.sw.copy_file);
  if (st.sw.sumstats) {
    for (const std::string& s : sumstats_names(st)) {
      outputs.push_back(s);
      // The index beside a compressed one.
      if (s.size() > 3 && s.compare(s.size() - 3, 3, ".gz") == 0) outputs.push_back(s + ".tbi");
    }
  }
  return outputs;
}

int check_outputs_not_inputs(const run_state& st) {
  file_set inputs, earlier;
  for (const std::string& i : input_names(st)) inputs.insert(identify(i));
  for (const std::string& o : output_names(st)) {
    const file_identity id = identify(o);
    const bool input = inputs.holds(id);
    if (input || earlier.holds(id))
      return report(error_record::make(error_class::inconsistent,
                                       "output file [ " + o +
                                           (input ? " ] is also an input file" : " ] is also another output file"))
                        .about(o));
    earlier.insert(id);
  }
  return status_ok;
}

namespace {

// A run of many traits keeps a results file open for each: the limit of
// open files is raised as far as the system allows when the usual one would
// not do.
void allow_open_files(std::size_t results) {
  struct rlimit r;
  const rlim_t need = static_cast<rlim_t>(results) + 64;
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= need) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max >= need ? need : r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
}

// Why `name` could not be opened for writing, judged without opening it:
// "" when it can be, as far as can be seen.
std::string unwritable(const std::string& name) {
  struct stat sb;
  if (::stat(name.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return "is a directory";
    return ::access(name.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  }
  const int err = errno;
  // A symbolic link to a file still to be made is left to the opening.
  if (err != ENOENT || ::lstat(name.c_str(), &sb) == 0) return err == ENOENT ? std::string() : std::strerror(err);
  // A new file: its folder must exist and take new files.
  std::string dir = std::filesystem::path(name).parent_path().string();
  if (dir.empty()) dir = ".";
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

}  // namespace

int check_output_places(const run_state& st) {
  const std::string out = unwritable(st.cfg.out_file);
  if (!out.empty()) return report(cannot_open_file("output file", st.cfg.out_file, out));
  if (st.sw.copy) {
    const std::string copy = unwritable(st.sw.copy_file);
    if (!copy.empty()) return report(cannot_open_file("copy output file", st.sw.copy_file, copy));
  }
  if (st.sw.sumstats) {
    const std::string ss = unwritable(st.sw.sumstats_file);
    if (!ss.empty()) return report(cannot_open_file("summary statistics file", st.sw.sumstats_file, ss));
  }
  return status_ok;
}

int open_results(run_state& st) {
  int s = check_outputs_not_inputs(st);
  if (s != status_ok) return s;
  const std::vector<std::string> names = results_names(st);
  allow_open_files(names.size());
  // With several traits the last trait's file is the primary one: its rows
  // end the markers, so that an interrupted run cuts every file back to the
  // same marker.
  for (std::size_t t = 0; t < names.size(); ++t) {
    if (t > 0 && st.more_outputs.size() < t) st.more_outputs.emplace_back();
    text_out& out = st.results_of(t);
    const std::string& name = names[t];
    console::line("# opening output file [ " + name + " ]");
    switch (out.open(name, t + 1 == names.size(), true)) {
      case text_out::open_result::ok:
        // Many files, written row by row: each in large pieces instead.
        if (names.size() > 1) out.hold_lines();
        continue;
      case text_out::open_result::locked: return fatal_output_locked(name);
      case text_out::open_result::cannot_open: break;
    }
    return report(cannot_open_file("output file", name, out.failure()));
  }
  return status_ok;
}

int fatal_output_locked(const std::string& name) {
  return report(error_record::make(error_class::cannot_open, "another run is writing output file [ " + name + " ]")
             .about(name));
}

int start_outputs(run_state& st) {
  // The copy and the summary statistics first: the results files are the
  // ones whose rows mark how far an interrupted run got. A signal waits until
  // all are emptied and the headers are written, so that it never finds one
  // emptied and another as an earlier run left it.
  const stop_signals_held held;
  if (st.copy.is_open() && !st.copy.start()) return fatal_write_failed(st.copy);
  const std::string header = results_header(st);
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    if (const int s = start_sumstats(st, t)) return s;
    text_out& out = st.results_of(t);
    if (!out.start()) return fatal_write_failed(out);
    out.word(header);
    if (!out.end_line() || !out.flush()) return fatal_write_failed(out);
  }
  return status_ok;
}

int flush_results(run_state& st, bool always) {
  if (!st.several_traits()) return status_ok;
  // The files go out together, at the same row of each, the primary (last)
  // results file after the others: its rows mark the point every file is
  // cut back to.
  constexpr std::size_t piece = 128 * 1024;
  bool due = always;
  for (std::size_t t = 0; t < st.traits.size() && !due; ++t)
    due = st.results_of(t).held_bytes() >= piece || st.sumstats_of(t).held_bytes() >= piece;
  if (!due) return status_ok;
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    text_out& ss = st.sumstats_of(t);
    if (ss.is_open() && !ss.flush()) return fatal_write_failed(ss);
  }
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    text_out& out = st.results_of(t);
    if (!out.flush()) return fatal_write_failed(out);
  }
  return status_ok;
}

void note_record_member(run_state& st, int member, const marker_data& m) {
  member_mark& k = st.member_start;
  if (member == k.member) return;
  k.member = member;
  // The outputs' cut point of the moment once, with the copy's point.
  st.copy.remember(k.copy, true);
  st.results.remember(k.results, false);
  st.sumstats.remember(k.sumstats, false);
  k.more.resize(st.more_outputs.size());
  for (std::size_t t = 0; t < st.more_outputs.size(); ++t) {
    st.more_outputs[t].results.remember(k.more[t].results, false);
    st.more_outputs[t].sumstats.remember(k.more[t].sumstats, false);
  }
  k.record = m.record;
  k.id2 = m.id2;
}

bool results_moved_since(const run_state& st, const member_mark& k) {
  if (st.results.moved_since(k.results) || st.sumstats.moved_since(k.sumstats)) return true;
  for (std::size_t t = 0; t < st.more_outputs.size() && t < k.more.size(); ++t)
    if (st.more_outputs[t].results.moved_since(k.more[t].results) ||
        st.more_outputs[t].sumstats.moved_since(k.more[t].sumstats))
      return true;
  return false;
}

std::string remove_damaged_rows(run_state& st, int damaged_member) {
  const member_mark& k = st.member_start;
  if (damaged_member < 0 || damaged_member != k.member) return "";
  if (!results_moved_since(st, k) && !st.copy.moved_since(k.copy)) return "";
  const std::string from = "line " + std::to_string(k.record) + " snp " + k.id2;
  // The cut point of that moment before any output is cut: it lies within
  // what every output keeps. The copy first: the results files' rows mark
  // how far the run got.
  restore_cut_point(k.copy);
  bool cut = true;
  if (st.copy.is_open() && st.copy.moved_since(k.copy)) cut = st.copy.cut_back(k.copy) && cut;
  if (st.sumstats.is_open() && st.sumstats.moved_since(k.sumstats)) cut = st.sumstats.cut_back(k.sumstats) && cut;
  for (std::size_t t = 0; t < st.more_outputs.size() && t < k.more.size(); ++t) {
    text_out& ss = st.more_outputs[t].sumstats;
    if (ss.is_open() && ss.moved_since(k.more[t].sumstats)) cut = ss.cut_back(k.more[t].sumstats) && cut;
  }
  for (std::size_t t = 0; t < st.more_outputs.size() && t < k.more.size(); ++t) {
    text_out& out = st.more_outputs[t].results;
    if (out.moved_since(k.more[t].results)) cut = out.cut_back(k.more[t].results) && cut;
  }
  if (st.results.moved_since(k.results)) cut = st.results.cut_back(k.results) && cut;
  // Both hold the markers before the damaged member: the cut point follows.
  sync_outputs();
  if (cut) return "the rows from " + from + " on were removed from the outputs";
  return "the rows from " + from + " on come from the damaged data (could not be removed)";
}

int close_outputs(run_state& st) {
  // Every row held in memory written first, so that each file closes with
  // the same markers as the others.
  if (const int s = flush_results(st, true)) return s;
  if (st.copy.is_open() && !st.copy.close()) return fatal_write_failed(st.copy);
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    text_out& ss = st.sumstats_of(t);
    if (ss.is_open() && !ss.close()) return fatal_write_failed(ss);
  }
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    text_out& out = st.results_of(t);
    if (out.is_open() && !out.close()) return fatal_write_failed(out);
  }
  // Every output complete: the index of each summary statistics file.
  for (std::size_t t = 0; t < st.traits.size() && st.sw.sumstats; ++t)
    if (const int s = finish_sumstats(st, t)) return s;
  return status_ok;
}
