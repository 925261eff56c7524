// The genotype files of a run before the scan: their sources, the
// identifiers of their individuals and the mapping to the analysed ones.
#include "geno_inputs.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "geno_errors.h"
#include "geno_open.h"
#include "input_file.h"
#include "state.h"

namespace {

error_record fatal(std::string first) { return error_record::make(error_class::inconsistent, std::move(first)); }

// --sample: the identifiers of the .gen and BGEN individuals.
error_record read_sample_keys(const io_spec& cfg, sample_keys& keys) {
  error_record e;
  if (cfg.sample_file.empty()) return e;
  console::line("# reading sample file [ " + cfg.sample_file + " ]");
  if (!read_sample_file(cfg.sample_file, keys, &e)) return e;
  console::line("# read " + std::to_string(keys.keys.size()) + " individuals with " +
                (keys.pair ? "two identifiers" : "one identifier") + " each");
  return e;
}

// A file that names its individuals and has a sample file too: the sample
// file must list as many, in the file's order: the same identifiers at every
// place, unless --sample-override says to take the sample file's whatever
// the file holds (then the console says whose are used). A pair matches one
// identifier equal to its second member, or to both joined by '_'.
error_record adopt_sample_file(const io_spec& cfg, const geno_input& in, const sample_keys& from_sample_file,
                               const sample_keys& own) {
  const std::int64_t count = in.source->sample_count();
  if (static_cast<std::int64_t>(from_sample_file.keys.size()) != count)
    return fatal("sample file [ " + cfg.sample_file + " ] has " + std::to_string(from_sample_file.keys.size()) +
                 " individuals, genotype file [ " + in.name + " ] " + std::to_string(count))
        .add("the sample file must list the genotype file's individuals in its order")
        .about(cfg.sample_file);
  if (!own.present) return error_record();
  const std::size_t n = own.keys.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::string& s = from_sample_file.keys[j];
    const std::string& o = own.keys[j];
    bool same = s == o;
    if (!same && from_sample_file.pair && !own.pair) {
      const std::size_t t = s.find('\t');
      same = o == s.substr(t + 1) || o == s.substr(0, t) + "_" + s.substr(t + 1);
    }
    if (same) continue;
    const std::string where = "individual " + std::to_string(j + 1) + " is [ " + show_key(s) +
                              " ] in the sample file, [ " + show_key(o) + " ] in the genotype file";
    if (!cfg.sample_override)
      return fatal("sample file [ " + cfg.sample_file + " ] and the identifiers in genotype file [ " + in.name +
                   " ] disagree")
          .add(where)
          .add("the sample file must list the genotype file's individuals in its order")
          .add("(--sample-override takes the sample file's identifiers all the same)")
          .about(cfg.sample_file);
    console::warning({"! warning : sample file [ " + cfg.sample_file + " ] and the identifiers in genotype file [ " +
                          in.name + " ] differ",
                      "!         : " + where,
                      "!         : the sample file's identifiers are used (--sample-override)"});
    return error_record();
  }
  if (cfg.sample_override)
    console::line("# genotype file [ " + in.name + " ] : the identifiers of sample file [ " + cfg.sample_file +
                  " ] are used (--sample-override), the same as the file's own");
  return error_record();
}

// One --geno file: its source, opened now unless the scan opens it, its
// individuals' identifiers, and the ranges handed to a source that can
// filter them itself.
error_record open_input(const io_spec& cfg, const sample_keys& from_sample_file, geno_input& in) {
  const std::string& name = in.name;
  std::string why;
  in.source = make_geno_source(detect_geno_format(name).format, cfg.vcf_field, &why);
  if (!in.source) return cannot_read_genotype(name, why, error_class::internal);
  geno_source& src = *in.source;
  if (src.opened_by_scan()) {
    if (from_sample_file.present) {
      in.ids = from_sample_file;
      src.counted_by_sample_file();
    }
    return error_record();
  }
  if (!src.open(name)) return src.failure(name, "");
  in.opened = true;
  const std::string what = src.describe();
  if (!what.empty()) console::line("# genotype file [ " + name + " ] : " + what);
  for (const std::string& id : src.sample_ids())
    if (!plain_identifier(id))
      return error_record::make(error_class::malformed, "genotype file [ " + name + " ] has an individual identifier [ " +
                                                            id + " ] that is empty or holds white space or control characters")
          .about(name);
  sample_keys own;
  own.origin = "genotype file [ " + name + " ]";
  std::string bad;
  if (!keys_from_ids(src.sample_ids(), cfg.id_delim, own, &bad))
    return fatal("identifier [ " + bad + " ] of genotype file [ " + name + " ] holds no [ " +
                 std::string(1, cfg.id_delim) + " ] (--id-delim)")
        .about(name);
  if (src.takes_sample_file() && from_sample_file.present) {
    if (error_record e = adopt_sample_file(cfg, in, from_sample_file, own)) return e;
    in.ids = from_sample_file;
  } else {
    in.ids = std::move(own);
  }
  if (!cfg.ranges.empty()) {
    if (!src.set_ranges(cfg.ranges)) return src.failure(name, "");
    in.filters_ranges = src.filters_ranges();
  }
  return error_record();
}

// Every file with identifiers, or none; no identifier twice in a file.
error_record check_identifiers(const std::list<geno_input>& inputs) {
  const geno_input* first = inputs.empty() ? nullptr : &inputs.front();
  for (const geno_input& in : inputs) {
    if (const std::string* d = first_duplicate(in.ids.keys))
      return fatal("identifier [ " + show_key(*d) + " ] appears twice in " + in.ids.origin);
    if (&in == first) continue;
    if (in.ids.present != first->ids.present) {
      const geno_input& with = in.ids.present ? in : *first;
      const geno_input& without = in.ids.present ? *first : in;
      // A file the scan would open that cannot be read is no file without
      // identifiers (a mistyped name, most likely): the scan's own check
      // would say so, later.
      if (!without.opened && !readable_input(without.name)) return cannot_open_genotype(without.name);
      return fatal("genotype file [ " + in.name + " ] cannot be matched with [ " + first->name + " ]")
          .add("[ " + with.name + " ] has individual identifiers, [ " + without.name + " ] has none")
          .add("identifiers are matched for all genotype files or for none");
    }
  }
  return error_record();
}

// The same individuals in every file, as the keys of the first.
error_record match_files(const std::list<geno_input>& inputs, id_matching& mt) {
  const geno_input& first = inputs.front();
  mt.on = true;
  mt.pair = first.ids.pair;
  mt.geno_keys.reserve(first.ids.keys.size());
  for (const std::string& k : first.ids.keys) mt.geno_keys.insert(k);
  for (std::size_t j = 0; j < first.ids.keys.size() && j < 3; ++j) mt.geno_examples.push_back(first.ids.keys[j]);
  for (const geno_input& in : inputs) {
    if (&in == &first) continue;
    const std::string* other = nullptr;
    if (in.ids.pair != first.ids.pair)
      return fatal("genotype file [ " + in.name + " ] holds other individuals than [ " + first.name + " ]")
          .add("one has two identifiers per individual, the other one");
    for (const std::string& k : in.ids.keys)
      if (!mt.geno_keys.count(k)) { other = &k; break; }
    if (!other && in.ids.keys.size() != mt.geno_keys.size()) {
      std::unordered_set<std::string> here(in.ids.keys.begin(), in.ids.keys.end());
      for (const std::string& k : first.ids.keys)
        if (!here.count(k)) { other = &k; break; }
    }
    if (other)
      return fatal("genotype file [ " + in.name + " ] holds other individuals than [ " + first.name + " ]")
          .add("individual [ " + show_key(*other) + " ] is in only one of them");
  }
  return error_record();
}

error_record open_inputs(run_state& st) {
  const io_spec& cfg = st.cfg;
  sample_keys from_sample_file;
  if (error_record e = read_sample_keys(cfg, from_sample_file)) return e;
  for (const std::string& name : cfg.geno_files) {
    geno_input in;
    in.name = name;
    if (error_record e = open_input(cfg, from_sample_file, in)) return e;
    st.inputs.push_back(std::move(in));
  }
  if (from_sample_file.present) {
    bool used = false;
    for (const geno_input& in : st.inputs) used = used || in.source->takes_sample_file();
    if (!used)
      console::warning({"! warning : sample file [ " + cfg.sample_file + " ] is not used:",
                        "!         : VCF and BCF files name their individuals themselves"});
  }
  if (error_record e = check_identifiers(st.inputs)) return e;
  if (st.inputs.empty() || !st.inputs.front().ids.present) return error_record();
  return match_files(st.inputs, st.matching);
}

}  // namespace

int open_genotype_files(run_state& st) {
  const error_record e = open_inputs(st);
  return e ? report(e) : status_ok;
}

int map_genotype_individuals(run_state& st) {
  // The individuals of every trait.
  const std::vector<char>& include = st.several_traits() ? st.scan_include : st.ph.include;
  id_matching& mt = st.matching;
  if (mt.on) {
    // Analysed position of every phenotype line, -1 for a line not analysed.
    std::unordered_map<std::string, int> where;
    where.reserve(mt.line_keys.size());
    int a = 0;
    for (std::size_t i = 0; i < mt.line_keys.size(); ++i) where.emplace(mt.line_keys[i], include[i] ? a++ : -1);
    for (geno_input& in : st.inputs) {
      in.dest.assign(in.ids.keys.size(), -1);
      std::int64_t skipped = 0;
      for (std::size_t j = 0; j < in.ids.keys.size(); ++j) {
        auto it = where.find(in.ids.keys[j]);
        if (it == where.end())
          ++skipped;
        else
          in.dest[j] = it->second;
      }
      if (skipped > 0)
        console::line("# " + std::to_string(skipped) + " individuals of genotype file [ " + in.name +
                      " ] have no line in the phenotype file: left out");
    }
  } else {
    for (geno_input& in : st.inputs) {
      const std::int64_t lines = static_cast<std::int64_t>(include.size());
      const std::int64_t count = in.opened ? in.source->sample_count() : lines;
      if (count != lines)
        return report(fatal("genotype file [ " + in.name + " ] has " + std::to_string(count) +
                            " individuals, the phenotype file " + std::to_string(lines) + " data lines")
                          .add("without identifiers (--sample) individuals are matched by position"));
      in.dest.assign(include.size(), -1);
      int a = 0;
      for (std::size_t j = 0; j < include.size(); ++j)
        if (include[j]) in.dest[j] = a++;
    }
  }
  for (geno_input& in : st.inputs) {
    in.source->set_mapping(in.dest);
    std::vector<int>().swap(in.dest);
    // The summary statistics file says before the scan which files give no
    // chromosome: a .gen file tells by its layout.
    if (st.sw.sumstats && !in.opened) in.source->look_ahead(in.name);
    // --pred takes the first field of every .gen line as the marker's
    // chromosome, whatever the layout: so do the summary statistics.
    if (!st.cfg.pred_list.empty()) in.source->take_id1_as_chromosome();
  }
  std::vector<std::string>().swap(mt.line_keys);
  return status_ok;
}
