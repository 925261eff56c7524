// The multi-marker scan: loci list, store of the listed markers over all
// genotype files, then one joint fit per locus and phenotype version.
#include "input_file.h"
#include "locus_scan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string_view>

#include "console.h"
#include "bounded_read.h"
#include "exit_status.h"
#include "geno_scan.h"
#include "phases.h"
#include "pvalue.h"
#include "results_writer.h"

namespace {

// The match is case-sensitive and covers only the start of a word, so a marker whose own name
// begins with these letters cannot be listed: it would be taken as a locus name.
constexpr std::string_view locus_prefix = "locus";

}  // namespace

bool parse_loci_list(std::istream& in, std::vector<loci_entry>& entries,
                     std::unordered_set<std::string>& markers) {
  std::string current = "locus0";
  std::string word;
  read_result r;
  while ((r = read_word(in, word)) == read_result::ok) {
    if (word.compare(0, locus_prefix.size(), locus_prefix) == 0) {
      current = word;
      continue;
    }
    int number = 1;
    // Example: the words rs1 locusA rs2 rs3 locusB rs4 locusA rs5 get the numbers 1, 2, 2, 3, 4. A
    // locus name with no marker after it leaves no entry and uses up no number, and the same name
    // given twice in a row continues its locus.
    if (!entries.empty())
      number = entries.back().number + (entries.back().locus != current ? 1 : 0);
    markers.insert(word);
    entries.push_back({word, current, number});
  }
  // On failure the entries read so far stay in the containers; the caller has to give them up.
  return r == read_result::end;
}

int read_loci_list(run_state& st) {
  const std::string& name = st.sw.loci_file;
  std::ifstream in;
  error_record e;
  if (!open_list_file(name, "loci", in, &e)) return report(e);
  console::line("# reading loci list [ " + name + " ]");
  st.loci.clear();
  st.loci_markers.clear();
  if (!parse_loci_list(in, st.loci, st.loci_markers)) {
    return report(error_record::make(error_class::malformed, "could not read loci list file [ " + name + " ]")
               .add("(a read error, or a word longer than " + std::to_string(max_word_bytes) + " bytes)")
               .about(name));
  }
  console::line("# read " + std::to_string(st.loci.size()) + " markers for inclusion");
  return status_ok;
}

// ---------------------------------------------------------------- store

void reset_store(record_store& s, int n, std::size_t expected) {
  s.n = n;
  s.records.clear();
  // One record per listed name is the expected case; a marker found several times in the genotype
  // files makes the vector grow past this.
  s.records.reserve(expected);
  s.by_id2.clear();
  s.by_id2.reserve(expected);
}

void store_record(record_store& s, const marker_data& m) {
  const std::size_t n = static_cast<std::size_t>(s.n);
  stored_record& r = s.records.emplace_back();
  r.id1 = m.id1;
  r.id2 = m.id2;
  r.pos = m.pos;
  r.allele_a = m.allele_a;
  r.allele_b = m.allele_b;
  r.dosage.resize(n);
  double taa = 0, tab = 0, tbb = 0;
  double known_sum = 0;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < n; ++i) {
    taa += m.p0[i];
    tab += m.p1[i];
    tbb += m.p2[i];
    // Probabilities (0.2, 0.5, 0.3) give 0.5 + 2 * 0.3 = 1.1.
    r.dosage[i] = m.p1[i] + 2 * m.p2[i];
    if (m.p0[i] + m.p1[i] + m.p2[i] <= 0)
      ++missing;
    else
      known_sum += r.dosage[i];
  }
  r.taa = taa;
  r.tab = tab;
  r.tbb = tbb;
  // An individual without genotype information (all three probabilities 0)
  // would otherwise enter the fit as a certain AA: give it the mean dosage of
  // the others, or that of (0.25, 0.5, 0.25) when nobody has information.
  if (missing > 0) {
    // With dosages 0.4 and 1.2 known and a third individual missing, the fill is 1.6 / 2 = 0.8.
    // The test on missing < n also keeps the division away from zero.
    const double fill = missing < n ? known_sum / static_cast<double>(n - missing) : 1.0;
    for (std::size_t i = 0; i < n; ++i)
      if (m.p0[i] + m.p1[i] + m.p2[i] <= 0) r.dosage[i] = fill;
  }
  // The index holds positions rather than pointers, since records may move when the vector grows.
  s.by_id2[r.id2].push_back(s.records.size() - 1);
}

namespace {
std::size_t string_heap(const std::string& t) {
  // Short strings live inside the object; longer ones own capacity + 1 bytes.
  return t.capacity() > std::string().capacity() ? t.capacity() + 1 : 0;
}
}  // namespace

// Capacities are counted instead of sizes, so reserved but unused room is included. The part for
// the index is an estimate, as the node layout belongs to the standard library.
std::size_t store_bytes(const record_store& s) {
  std::size_t b = sizeof(record_store) + s.records.capacity() * sizeof(stored_record);
  for (const stored_record& r : s.records) {
    b += r.dosage.capacity() * sizeof(double);
    b += string_heap(r.id1) + string_heap(r.id2) + string_heap(r.pos) + string_heap(r.allele_a) +
         string_heap(r.allele_b);
  }
  // Index: one node per distinct id2 (key, vector of indices, hash link) plus buckets.
  for (const auto& [key, idx] : s.by_id2)
    b += sizeof(std::pair<const std::string, std::vector<std::size_t>>) + 2 * sizeof(void*) +
         string_heap(key) + idx.capacity() * sizeof(std::size_t);
  b += s.by_id2.bucket_count() * sizeof(void*);
  return b;
}

// ---------------------------------------------------------------- loci

void collect_locus(const record_store& s, const std::vector<loci_entry>& entries,
                   std::size_t first, std::size_t last, locus_work& w,
                   std::vector<std::string>& repeats) {
  const std::size_t n = static_cast<std::size_t>(s.n);
  w.kept.clear();
  w.name = first < last ? entries[first].locus : std::string();
  for (std::size_t e = first; e < last; ++e) {
    auto it = s.by_id2.find(entries[e].marker);
    if (it == s.by_id2.end()) continue;
    for (std::size_t idx : it->second) {
      bool seen = false;
      for (std::size_t k : w.kept) seen = seen || s.records[k].id2 == s.records[idx].id2;
      if (seen) {
        repeats.push_back(s.records[idx].id2);
        continue;
      }
      w.kept.push_back(idx);
    }
  }
  const std::size_t k = w.kept.size();
  w.X.resize(k * n);
  for (std::size_t j = 0; j < k; ++j) {
    const std::vector<double>& d = s.records[w.kept[j]].dosage;
    std::copy(d.begin(), d.end(), w.X.begin() + static_cast<std::ptrdiff_t>(j * n));
  }
  w.clear_fit(k);
}

bool write_locus_rows(text_out& out, const record_store& s, const locus_work& w, bool fit_ok,
                      const std::string& version, bool log10p) {
  for (std::size_t j = 0; j < w.kept.size(); ++j)
    if (!write_locus_row(out, s, w, fit_ok, j, version, log10p)) return false;
  return true;
}

bool write_locus_row(text_out& out, const record_store& s, const locus_work& w, bool fit_ok, std::size_t j,
                     const std::string& version, bool log10p) {
  const std::size_t k = w.kept.size();
  {
    const stored_record& r = s.records[w.kept[j]];
    out.word(r.id1);
    out.sep_word(r.id2);
    out.sep_word(r.pos);
    out.sep_word(r.allele_a);
    out.sep_word(r.allele_b);
    out.num(r.taa);
    out.num(r.tab);
    out.num(r.tbb);
    if (!fit_ok) {
      out.na(5);
    } else {
      const double b = w.beta[j], se = w.se[j], p = w.p[j];
      if (!std::isnan(b) && !std::isnan(se) && std::isnan(p)) {
        const double df = s.n - 2.0 - static_cast<double>(k);
        // Written like every other number: a not-a-number is "nan" whatever its sign bit.
        std::string diag;
        for (double v : {b, se, p, p_t_two_sided(b, se, df), df}) {
          if (!diag.empty()) diag.push_back(' ');
          append_number(diag, v);
        }
        console::line(diag);
      }
      if (b == 0 || se == 0 || (p == 0 && !log10p) || std::isnan(p)) {
        out.na(3);
      } else {
        out.num(b);
        out.num(se);
        out.num(log10p ? w.log10p[j] : p);
      }
      out.num(w.explVar);
      out.num(w.explVarAdj);
    }
    out.sep_word(w.name);
    if (!version.empty()) out.sep_word(version);
    return out.end_line();
  }
}

// ---------------------------------------------------------------- scan

int run_locus_scan(run_state& st) {
  if (!st.sw.loci) {
    return report(error_record::make(error_class::inconsistent, "--loci option is needed when --method-multiSNP is invoked"));
  }
  const int n = st.scan_n();
  marker_data m;
  m.resize(n);
  // One store per group of traits, of the group's individuals.
  const std::size_t G = st.groups.size();
  std::vector<record_store> stores(G);
  std::vector<marker_data> restricted(G);
  for (std::size_t g = 0; g < G; ++g) {
    const trait_group& group = st.groups[g];
    reset_store(stores[g], group.whole ? n : group.n, st.loci_markers.size());
    if (!group.whole) restricted[g].resize(group.n);
  }
  start_scan_clock(st.totals);

  // Every file is read to its end before any locus is analysed: the markers of
  // one locus may be spread over several files.
  int s = for_each_record(st, m, locus_scan_wording, [&](marker_data& rec) -> int {
    if (st.sw.only && st.only_set.find(rec.id2) == st.only_set.end()) return status_ok;
    if (st.loci_markers.find(rec.id2) == st.loci_markers.end()) return status_ok;
    for (std::size_t g = 0; g < G; ++g) {
      const trait_group& group = st.groups[g];
      if (group.whole) {
        store_record(stores[g], rec);
        continue;
      }
      marker_data& r = restricted[g];
      restrict_marker(rec, group.at, false, r);
      store_record(stores[g], r);
    }
    return status_ok;
  });
  if (s != status_ok) return s;

  // One fit per locus, trait and phenotype version, each version a view of
  // the trait; each trait's rows go to its own results file.
  const bool both = st.sw.normal && st.sw.qqnormal;
  const bool version_on[] = {st.sw.normal, st.sw.qqnormal};
  std::string version_name[2];
  const std::size_t T = st.traits.size();
  std::vector<locus_work> work(G);
  // Each trait's fits of the locus, per version, until its rows are written.
  std::vector<locus_work> fits(T * 2);
  std::vector<char> fit_ok(T * 2, 0);
  std::vector<std::string> repeats;
  for (std::size_t first = 0; first < st.loci.size();) {
    std::size_t last = first;
    while (last < st.loci.size() && st.loci[last].number == st.loci[first].number) ++last;
    for (std::size_t g = 0; g < G; ++g) {
      repeats.clear();
      collect_locus(stores[g], st.loci, first, last, work[g], repeats);
      // The same records in every store: the repeats are said once.
      if (g > 0) continue;
      for (const std::string& id2 : repeats) {
        std::string l1 = "! warning : Multiple instance of SNP " + id2 + " found at " + work[g].name;
        warning_block({l1, "!         : only one copy kept"});
      }
    }
    first = last;
    const std::size_t k = work[0].kept.size();  // every store holds the same records
    if (k > 0) {
      for (std::size_t t = 0; t < T; ++t) {
        const locus_work& w = work[static_cast<std::size_t>(st.group_of[t])];
        const trait_prep& tp = *st.traits[t];
        const trait_view views[] = {normal_view(st.sw, tp), qqnormal_view(st.sw, tp)};
        for (std::size_t v = 0; v < 2; ++v) {
          if (!version_on[v]) continue;
          locus_work& f = fits[t * 2 + v];
          f.name = w.name;
          f.kept = w.kept;
          f.clear_fit(k);
          fit_ok[t * 2 + v] = method_multiSNP(views[v], w.X, static_cast<int>(k), f.beta, f.se, f.p, f.explVar,
                                              f.explVarAdj, st.sw.log10p ? &f.log10p : nullptr);
          if (both) version_name[v] = views[v].version;
        }
      }
      // Row by row across the traits' files, the last trait's (the primary
      // file, whose rows mark how far the run got) last: whenever it ends a
      // row, every file holds the same rows, so that an interrupted run cuts
      // them all back to the same one. Each file's rows keep their order:
      // the locus's markers for the normal version, then for the qqnormal one.
      for (std::size_t v = 0; v < 2; ++v) {
        if (!version_on[v]) continue;
        for (std::size_t j = 0; j < k; ++j)
          for (std::size_t t = 0; t < T; ++t) {
            text_out& out = st.results_of(t);
            if (!write_locus_row(out, stores[static_cast<std::size_t>(st.group_of[t])], fits[t * 2 + v],
                                 fit_ok[t * 2 + v] != 0, j, version_name[v], st.sw.log10p))
              return fatal_write_failed(out);
          }
      }
    }
    if ((s = flush_results(st, false)) != status_ok) return s;
  }

  s = close_outputs(st);
  if (s != status_ok) return s;
  print_scan_totals(st);
  return status_ok;
}
