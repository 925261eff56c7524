// Summary statistics in the GWAS-SSF layout: the test chosen before the scan,
// one row per results row formed from that row's own text (so that every
// value is the one the results file shows), the order check and the tabix
// index of a compressed file.
#include "sumstats_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <htslib/hts_log.h>
#include <htslib/tbx.h>

#include "chrom_name.h"
#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "geno_source.h"
#include "live_outputs.h"
#include "phases.h"
#include "results_writer.h"
#include "summary.h"

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> w;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t sp = line.find(' ', at);
    if (sp == std::string::npos) sp = line.size();
    w.push_back(line.substr(at, sp - at));
    at = sp + 1;
  }
  return w;
}

int word_index(const std::vector<std::string>& words, const std::string& w) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == w) return static_cast<int>(i);
  return -1;
}

// The five text fields lead every results row.
constexpr int text_fields = 5;


// An rsid: "rs" and digits.
bool is_rsid(const std::string& s) {
  if (s.size() < 3 || s[0] != 'r' || s[1] != 's') return false;
  for (std::size_t i = 2; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool whole_number(std::string_view t, std::int64_t* v) {
  if (t.empty()) return false;
  const char* e = t.data() + t.size();
  const auto r = std::from_chars(t.data(), e, *v);
  return r.ec == std::errc() && r.ptr == e && *v >= 0;
}

// A value of the results row as the file writes it: NA for a value that is
// missing there, or not a number or infinite.
void put_value(std::string& o, std::string_view v) {
  if (v.empty() || v == "nan" || v == "inf" || v == "-inf")
    o.append("NA");
  else
    o.append(v);
}

void put_integer(std::string& o, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  o.append(buf, r.ptr);
}

std::string marker_words(std::int64_t row, const marker_data& m) {
  return "row " + std::to_string(row) + " (marker " + m.id2 + ")";
}

// The order check: rows sorted by position within each chromosome, and the
// rows of each chromosome together.
void check_order(sumstats_state& ss, const marker_data& m, const std::string& chrom, bool has_pos,
                 std::int64_t pos) {
  ++ss.rows;
  if (!ss.unsorted.empty()) return;
  if (chrom.empty()) {
    ss.unsorted = marker_words(ss.rows, m) + " has no chromosome (its genotype file does not give one)";
    return;
  }
  if (!has_pos) {
    ss.unsorted = marker_words(ss.rows, m) + " has no position";
    return;
  }
  if (chrom != ss.chrom) {
    if (!ss.chrom.empty()) ss.ended.insert(ss.chrom);
    if (ss.ended.count(chrom) != 0) {
      ss.unsorted = marker_words(ss.rows, m) + " is on chromosome " + chrom + " again, after rows of chromosome " +
                    ss.chrom + ": the rows of a chromosome are not together";
      return;
    }
    ss.chrom = chrom;
  } else if (pos < ss.last_pos) {
    ss.unsorted = marker_words(ss.rows, m) + " at position " + std::to_string(pos) + " comes after position " +
                  std::to_string(ss.last_pos) + " of chromosome " + chrom + ": the rows are not sorted by position";
    return;
  }
  ss.last_pos = pos;
}

bool ends_with(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool compressed_name(const std::string& name) { return name.size() > 3 && ends_with(name, ".gz"); }

error_record command_line_error(std::string words) {
  return error_record::make(error_class::inconsistent, std::move(words), "fatal error:");
}

}  // namespace

std::string sumstats_header(bool log10p) {
  return std::string("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
                     "effect_allele_frequency\t") +
         (log10p ? "neg_log_10_p_value" : "p_value") + "\tvariant_id\trsid\tn\tinfo";
}

void sumstats_chromosome(std::string_view name, std::string& out) { out.assign(chrom_key(name)); }

std::string sumstats_tests(const std::string& results_header) {
  const std::vector<std::string> words = words_of(results_header);
  std::string tests;
  for (const std::string& w : words) {
    if (!ends_with(w, ".beta")) continue;
    const std::string name = w.substr(0, w.size() - 5);
    if (word_index(words, name + ".se") < 0) continue;
    if (word_index(words, name + ".p") < 0 && word_index(words, name + ".log10p") < 0) continue;
    if (!tests.empty()) tests.push_back(' ');
    tests += name;
  }
  return tests;
}

int choose_sumstats_test(run_state& st) {
  const std::string header = results_header(st);
  const std::vector<std::string> words = words_of(header);
  const std::vector<std::string> tests = words_of(sumstats_tests(header));
  if (tests.front().empty())
    return report(command_line_error("--sumstats needs a single-marker test with beta, se and p columns, "
                                     "and this run has none"));
  const std::string& wanted = st.sw.sumstats_test;
  std::string name = wanted.empty() ? tests.front() : wanted;
  if (word_index(tests, name) < 0)
    return report(command_line_error("--sumstats-test [ " + name + " ] is not a test of this run")
                      .add("the tests of this run are [ " + sumstats_tests(header) + " ]"));
  sumstats_state& ss = st.ss;
  ss.test = name;
  ss.beta = word_index(words, name + ".beta") - text_fields;
  ss.se = word_index(words, name + ".se") - text_fields;
  ss.p = word_index(words, name + (st.sw.log10p ? ".log10p" : ".p")) - text_fields;
  int info = word_index(words, name + ".info");
  if (info < 0) info = word_index(words, "rSqHat");
  ss.info = info < 0 ? -1 : info - text_fields;
  return status_ok;
}

int open_sumstats(run_state& st) {
  // One file per trait, each with its own check of the rows' order.
  const std::vector<std::string> names = sumstats_names(st);
  for (std::size_t t = 0; t < names.size(); ++t) {
    const std::string& name = names[t];
    console::line("# opening summary statistics file [ " + name + " ] for test [ " + st.ss.test + " ]");
    if (t > 0 && st.more_outputs.size() < t) st.more_outputs.emplace_back();
    text_out& out = st.sumstats_of(t);
    switch (out.open(name, false, true)) {
      case text_out::open_result::ok: break;
      case text_out::open_result::locked: return fatal_output_locked(name);
      case text_out::open_result::cannot_open:
        return report(cannot_open_file("summary statistics file", name, out.failure()));
    }
    if (names.size() > 1) out.hold_lines();
    if (t > 0) st.ss_of(t) = st.ss;
    st.ss_of(t).check_order = compressed_name(name);
  }
  const std::string& name = names.size() == 1 ? names.front() : st.sw.sumstats_file;
  const bool gz = compressed_name(name);
  // Files that do not give the chromosome of their markers (.gen): their
  // rows say NA.
  std::vector<const std::string*> without;
  // --chr gives the chromosome of every .gen file.
  for (const geno_input& in : st.inputs)
    if (!in.source->names_chromosome() && st.cfg.chr.empty()) without.push_back(&in.name);
  if (!without.empty()) {
    const bool one = without.size() == 1;
    const std::string which =
        one ? "genotype file [ " + *without.front() + " ] does not give the chromosome of its markers"
            : "genotype files [ " + *without.front() + " ] and [ " + std::to_string(without.size() - 1) +
                  " ] more do not give the chromosome of their markers";
    console::warning({"! warning : " + which,
                      "!         : their rows in [ " + name + " ]" + (names.size() > 1 ? " (each trait's)" : "") +
                          " hold NA as chromosome" + (gz ? ", and the file gets no tabix index" : "")});
  }
  return status_ok;
}

int start_sumstats(run_state& st, std::size_t t) {
  text_out& out = st.sumstats_of(t);
  if (!out.is_open()) return status_ok;
  if (st.ss_of(t).check_order) {
    // An index left by an earlier run would describe another file.
    for (const char* ext : {".tbi", ".csi"}) {
      const std::string idx = out.name() + ext;
      if (::unlink(idx.c_str()) != 0 && errno != ENOENT)
        return report(error_record::make(error_class::write_failure,
                                         "cannot remove the index of an earlier run [ " + idx + " ]")
                          .add(std::strerror(errno))
                          .about(idx));
    }
  }
  if (!out.start()) return fatal_write_failed(out);
  out.word(sumstats_header(st.sw.log10p));
  if (!out.end_line() || !out.flush()) return fatal_write_failed(out);
  return status_ok;
}

bool write_sumstats_row(run_state& st, std::size_t trait, const marker_data& m, const std::string& row,
                        double rsq) {
  sumstats_state& ss = st.ss_of(trait);
  text_out& out = st.sumstats_of(trait);
  // The values wanted, found in one pass over the fields after the text.
  std::string_view beta, se, p, info;
  std::size_t at = m.id1.size() + m.id2.size() + m.pos.size() + m.allele_a.size() + m.allele_b.size() + 4;
  const int last = std::max(std::max(ss.beta, ss.se), std::max(ss.p, ss.info));
  for (int field = 0; field <= last && at < row.size(); ++field) {
    const std::size_t from = at + 1;  // after the blank
    std::size_t to = row.find(' ', from);
    if (to == std::string::npos) to = row.size();
    const std::string_view v(row.data() + from, to - from);
    if (field == ss.beta) beta = v;
    if (field == ss.se) se = v;
    if (field == ss.p) p = v;
    if (field == ss.info) info = v;
    at = to;
  }

  std::string& chrom = ss.scratch;
  if (!st.cfg.chr.empty())
    sumstats_chromosome(st.cfg.chr, chrom);
  else if (m.chromosome_known)
    sumstats_chromosome(m.id1, chrom);
  else
    chrom.clear();
  std::int64_t pos = 0;
  const bool has_pos = whole_number(m.pos, &pos);
  if (ss.check_order) check_order(ss, m, chrom, has_pos, pos);

  std::string& o = out.line();
  o.append(chrom.empty() ? "NA" : chrom);
  o.push_back('\t');
  if (has_pos)
    put_integer(o, pos);
  else
    o.append("NA");
  o.push_back('\t');
  o.append(m.allele_b);
  o.push_back('\t');
  o.append(m.allele_a);
  o.push_back('\t');
  put_value(o, beta);
  o.push_back('\t');
  put_value(o, se);
  o.push_back('\t');
  if (m.ninfo > 0)
    append_number(o, allele_b_frequency(m.s1, m.s2, st.traits[trait]->ph.n));
  else
    o.append("NA");
  o.push_back('\t');
  put_value(o, p);
  o.push_back('\t');
  // The layout's variant identifier: chromosome, position, other and
  // effect allele.
  if (!chrom.empty() && has_pos) {
    o.append(chrom);
    o.push_back('_');
    put_integer(o, pos);
    o.push_back('_');
    o.append(m.allele_a);
    o.push_back('_');
    o.append(m.allele_b);
  } else {
    o.append("NA");
  }
  o.push_back('\t');
  if (is_rsid(m.id2))
    o.append(m.id2);
  else if (is_rsid(m.id1))
    o.append(m.id1);
  else
    o.append("NA");
  o.push_back('\t');
  put_integer(o, m.ninfo);
  o.push_back('\t');
  if (ss.info_computed()) {
    if (std::isfinite(rsq))
      append_number(o, rsq);
    else
      o.append("NA");
  } else {
    put_value(o, info);
  }
  return out.end_line();
}

int finish_sumstats(run_state& st, std::size_t trait) {
  sumstats_state& ss = st.ss_of(trait);
  if (!ss.check_order) return status_ok;
  const std::string& name = st.sumstats_of(trait).name();
  // tabix reads the file again: a pipe or a device has nothing to read back.
  struct stat sb;
  if (ss.unsorted.empty() && (::stat(name.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)))
    ss.unsorted = "it is not a regular file";
  if (!ss.unsorted.empty()) {
    console::warning({"! warning : summary statistics file [ " + name + " ] gets no tabix index:",
                      "!         : " + ss.unsorted});
    return status_ok;
  }
  // Built under a name of its own and renamed once complete, so that no
  // index that is cut short ever carries the index's name; an interrupted
  // run removes it.
  const std::string idx = name + ".tbi";
  const std::string part = idx + ".part";
  live_outputs::note_index_in_progress(part.c_str());
  // Chromosome in column 1, position (1-based) in column 2, the header
  // line passed over.
  const tbx_conf_t conf = {TBX_GENERIC, 1, 2, 0, '#', 1};
  hts_set_log_level(HTS_LOG_OFF);  // its messages would bypass the console
  errno = 0;
  const bool built = tbx_index_build2(name.c_str(), part.c_str(), 0, &conf) == 0;
  const int err = errno;
  const bool renamed = built && std::rename(part.c_str(), idx.c_str()) == 0;
  const int rename_err = errno;
  if (!renamed) ::unlink(part.c_str());
  live_outputs::note_index_in_progress(nullptr);
  if (!renamed) {
    const int e = built ? rename_err : err;
    return report(error_record::make(error_class::write_failure, "could not write tabix index [ " + idx + " ]")
                      .add(e != 0 ? std::strerror(e) : "")
                      .about(idx));
  }
  console::line("# wrote tabix index [ " + idx + " ]");
  return status_ok;
}
