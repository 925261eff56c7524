// Genotype files before the scan: format detection, the sources, the
// identifiers of their individuals and the mapping to the analysed ones.
#include "geno_open.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "console.h"
#include "exit_status.h"
#include "geno_scan.h"
#include "samples.h"
#include "bgen_source.h"
#include "text_source.h"
#include "vcf_source.h"

namespace {

// Both tests look at n before comparing, so a short or empty read gives false and bytes that were
// never read are not touched. BCF is recognised by its four-byte magic, VCF text by its full
// 16-character signature.
bool starts_vcf(const unsigned char* b, std::size_t n) {
  static const char vcf[] = "##fileformat=VCF";
  // The minus 1 drops the terminating null, which a file does not hold.
  const std::size_t lv = sizeof vcf - 1;
  if (n >= lv && std::memcmp(b, vcf, lv) == 0) return true;
  return n >= 4 && std::memcmp(b, "BCF\2", 4) == 0;
}

// Up to `want` decompressed bytes from the start of a gzip (or BGZF) file.
std::size_t gz_start(const std::string& path, unsigned char* b, unsigned want) {
  // A file that cannot be opened and a gzread error (-1) both come back as 0 bytes, which
  // starts_vcf turns into "not VCF".
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return 0;
  const int n = gzread(f, b, want);
  gzclose(f);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Returns the status so that a caller can report and leave in one statement.
int fail(const std::vector<std::string>& lines) {
  console::error(lines);
  return status_fatal;
}

// As wide as "! fatal error : ", so continuation lines align with the text above. It is a plain
// pointer: a literal cannot be added to it directly, hence the std::string(...) around some of the
// literals below.
const char* const indent = "!               ";

}  // namespace

// Takes its second line from error(), so call it after the source has failed and before it is
// destroyed. `removed` is printed as given, without indent, and left out when empty.
int geno_source::report_failure(const std::string& name, const std::string& removed) const {
  std::vector<std::string> lines = {"! fatal error : cannot read genotype file [ " + name + " ]", indent + error()};
  if (!removed.empty()) lines.push_back(removed);
  console::error(lines);
  return status_fatal;
}

// Text is the answer whenever nothing else is recognised, including for a missing or unreadable
// file. Anything but a regular file is not even read: bytes taken from a pipe here would be lost
// to the source that opens it later.
geno_format sniff_geno_format(const std::string& path) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return geno_format::text;
  // Enough for both tests on raw bytes: 16 for the VCF signature, 20 for the BGEN header.
  unsigned char b[24];
  std::size_t n = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
  }
  // The gzip magic, which BGZF shares. Compressed VCF and BCF are told from compressed text only
  // by their decompressed start, and BGEN is not looked for inside gzip.
  if (n >= 2 && b[0] == 0x1f && b[1] == 0x8b) {
    // Exactly the length of the VCF signature; with a smaller buffer compressed VCF text would
    // never match.
    unsigned char d[16];
    return starts_vcf(d, gz_start(path, d, sizeof d)) ? geno_format::vcf : geno_format::text;
  }
  if (starts_vcf(b, n)) return geno_format::vcf;
  if (bgen_source::looks_like_bgen(b, n)) return geno_format::bgen;
  return geno_format::text;
}

// The source is returned unopened. `why` is written only when the result is null, and must then
// point to a string. A vcf_field other than "GP" or "DS" silently means automatic.
std::unique_ptr<geno_source> make_geno_source(geno_format f, const io_spec& cfg, std::string* why) {
  switch (f) {
    case geno_format::text:
      return std::make_unique<text_source>();
    case geno_format::bgen:
      return std::make_unique<bgen_source>();
    case geno_format::vcf: {
      const vcf_source::field choice = cfg.vcf_field == "GP"   ? vcf_source::field::gp
                                       : cfg.vcf_field == "DS" ? vcf_source::field::ds
                                                               : vcf_source::field::automatic;
      return std::make_unique<vcf_source>(choice);
    }
  }
  *why = "its format is not known";
  return nullptr;
}

namespace {

// The console line saying what a BGEN or VCF/BCF file is.
std::string describe(const geno_source& s) {
  // Stays empty for a text source, which the caller takes as nothing to print. The figures come
  // from the file's header, so the source must be open.
  std::string d;
  if (const auto* b = dynamic_cast<const bgen_source*>(&s)) {
    // Indexed by bgen_source::compression, so the order must follow that enum: zstd = 2 picks the
    // third name.
    static const char* const blocks[] = {"uncompressed", "zlib", "zstd"};
    d = "BGEN Layout " + std::to_string(b->layout()) + ", " + blocks[b->block_compression()] + " blocks, " +
        std::to_string(b->sample_count()) + " individuals, " + std::to_string(b->marker_count()) + " markers";
  } else if (const auto* v = dynamic_cast<const vcf_source*>(&s)) {
    d = std::string(v->kind()) + ", " + std::to_string(v->sample_count()) + " individuals, ";
    const std::string f = v->field_used();
    d += f == "GT" ? "no GP or DS field: called genotypes (GT) only" : "probabilities from the " + f + " field";
  }
  return d;
}

}  // namespace

// Works in three passes: read the sample file once, open each genotype file and settle its
// identifiers, then compare the files with one another and fill st.matching. After a failure
// st.inputs may hold the files handled so far.
int open_genotype_files(run_state& st) {
  io_spec& cfg = st.cfg;
  sample_keys from_sample_file;
  if (!cfg.sample_file.empty()) {
    std::string err;
    console::line("# reading sample file [ " + cfg.sample_file + " ]");
    if (!read_sample_file(cfg.sample_file, from_sample_file, &err)) return fail({err});
    console::line("# read " + std::to_string(from_sample_file.keys.size()) + " individuals with " +
                  (from_sample_file.pair ? "two identifiers" : "one identifier") + " each");
  }

  for (const std::string& name : cfg.geno_files) {
    geno_input in;
    in.name = name;
    const geno_format f = sniff_geno_format(name);
    std::string why;
    in.source = make_geno_source(f, cfg, &why);
    if (!in.source) return fail({"! fatal error : cannot read genotype file [ " + name + " ]", indent + why});
    if (f == geno_format::text) {
      // Opened by the scan, which keeps the text file's own messages.
      if (from_sample_file.present) {
        // Copied, not moved, because later files may need the same identifiers.
        in.ids = from_sample_file;
        static_cast<text_source&>(*in.source).counted_by_sample_file(true);
      }
      // This path skips open() and set_ranges(), and `opened` is not set, which
      // map_genotype_individuals relies on when it counts individuals.
      st.inputs.push_back(std::move(in));
      continue;
    }
    if (!in.source->open(name))
      return fail({"! fatal error : cannot read genotype file [ " + name + " ]", indent + in.source->error()});
    in.opened = true;
    const std::string what = describe(*in.source);
    if (!what.empty()) console::line("# genotype file [ " + name + " ] : " + what);
    const std::int64_t count = in.source->sample_count();
    // Checked before any keys are built: the two members of a pair are joined by a tab, so white
    // space inside an identifier would blur where one ends.
    for (const std::string& id : in.source->sample_ids())
      if (!plain_identifier(id))
        return fail({"! fatal error : genotype file [ " + name + " ] has an individual identifier [ " + id +
                         " ] that is empty or holds white space or control characters"});
    sample_keys own;
    own.origin = "genotype file [ " + name + " ]";
    std::string bad;
    if (!keys_from_ids(in.source->sample_ids(), cfg.id_delim, own, &bad))
      return fail({"! fatal error : identifier [ " + bad + " ] of genotype file [ " + name +
                       " ] holds no [ " + std::string(1, cfg.id_delim) + " ] (--id-delim)"});
    if (f == geno_format::bgen && from_sample_file.present) {
      // The sample file is matched by position, so the counts must agree before the loop below
      // uses one index for both lists.
      if (static_cast<std::int64_t>(from_sample_file.keys.size()) != count)
        return fail({"! fatal error : sample file [ " + cfg.sample_file + " ] has " +
                         std::to_string(from_sample_file.keys.size()) + " individuals, genotype file [ " +
                         name + " ] " + std::to_string(count),
                     "!               the sample file must list the genotype file's individuals in its order"});
      if (own.present) {
        // The sample file wins; a file whose own identifiers say otherwise
        // is worth a warning. A pair matches one identifier equal to its
        // second member, or to both joined by '_'.
        const std::size_t n = own.keys.size();
        for (std::size_t j = 0; j < n; ++j) {
          const std::string& s = from_sample_file.keys[j];
          const std::string& o = own.keys[j];
          bool same = s == o;
          // Example: the pair F1, I1 has the key "F1\tI1" and matches a single identifier "I1" or
          // "F1_I1". The reverse case, pairs only in the genotype file, counts as a difference.
          if (!same && from_sample_file.pair && !own.pair) {
            const std::size_t t = s.find('\t');
            same = o == s.substr(t + 1) || o == s.substr(0, t) + "_" + s.substr(t + 1);
          }
          if (!same) {
            console::warning({"! warning : sample file [ " + cfg.sample_file +
                                  " ] and the identifiers in genotype file [ " + name + " ] differ",
                              "!         : individual " + std::to_string(j + 1) + " is [ " + show_key(s) +
                                  " ] in the sample file, [ " + show_key(o) + " ] in the genotype file",
                              "!         : the sample file's identifiers are used"});
            // One example is enough; otherwise a shifted list would warn for every individual.
            break;
          }
        }
      }
      in.ids = from_sample_file;
    } else {
      in.ids = std::move(own);
    }
    if (!cfg.ranges.empty()) {
      if (!in.source->set_ranges(cfg.ranges))
        return fail({"! fatal error : cannot read genotype file [ " + name + " ]", indent + in.source->error()});
      in.filters_ranges = in.source->filters_ranges();
    }
    st.inputs.push_back(std::move(in));
  }

  if (from_sample_file.present) {
    bool used = false;
    for (const geno_input& in : st.inputs) used = used || in.source->format() != geno_format::vcf;
    if (!used)
      console::warning({"! warning : sample file [ " + cfg.sample_file + " ] is not used:",
                        "!         : VCF and BCF files name their individuals themselves"});
  }

  // Every file with identifiers, or none; the same individuals in all.
  const geno_input* first = st.inputs.empty() ? nullptr : &st.inputs.front();
  // `first` points into st.inputs, so nothing may be added to that vector from here on. The
  // duplicate test comes before the skip so that it covers the first file too; the size comparison
  // below depends on it.
  for (const geno_input& in : st.inputs) {
    if (const std::string* d = first_duplicate(in.ids.keys))
      return fail({"! fatal error : identifier [ " + show_key(*d) + " ] appears twice in " + in.ids.origin});
    if (&in == first) continue;
    if (in.ids.present != first->ids.present) {
      const geno_input& with = in.ids.present ? in : *first;
      const geno_input& without = in.ids.present ? *first : in;
      return fail({"! fatal error : genotype file [ " + in.name + " ] cannot be matched with [ " + first->name + " ]",
                   indent + std::string("[ ") + with.name + " ] has individual identifiers, [ " + without.name +
                       " ] has none",
                   indent + std::string("identifiers are matched for all genotype files or for none")});
    }
  }
  // Without identifiers st.matching.on is left alone, and individuals are matched by position.
  if (!first || !first->ids.present) return status_ok;

  id_matching& mt = st.matching;
  mt.on = true;
  mt.pair = first->ids.pair;
  mt.geno_keys.reserve(first->ids.keys.size());
  for (const std::string& k : first->ids.keys) mt.geno_keys.insert(k);
  // Up to three keys are kept as examples, in file order.
  for (std::size_t j = 0; j < first->ids.keys.size() && j < 3; ++j) mt.geno_examples.push_back(first->ids.keys[j]);
  for (const geno_input& in : st.inputs) {
    if (&in == first) continue;
    const std::string* other = nullptr;
    // Pairs and single identifiers have keys of different shape, so this gets its own message
    // instead of naming an arbitrary individual.
    if (in.ids.pair != first->ids.pair) {
      return fail({"! fatal error : genotype file [ " + in.name + " ] holds other individuals than [ " + first->name + " ]",
                   indent + std::string("one has two identifiers per individual, the other one")});
    }
    // Order does not matter, only membership, since each file gets its own mapping.
    for (const std::string& k : in.ids.keys)
      if (!mt.geno_keys.count(k)) { other = &k; break; }
    // With no duplicates, a subset of equal size is the same set. If the first file has A, B, C
    // and this one A, B, the loop above finds nothing, sizes 2 and 3 differ, and the search the
    // other way names C.
    if (!other && in.ids.keys.size() != mt.geno_keys.size()) {
      std::unordered_set<std::string> here(in.ids.keys.begin(), in.ids.keys.end());
      for (const std::string& k : first->ids.keys)
        if (!here.count(k)) { other = &k; break; }
    }
    if (other)
      return fail({"! fatal error : genotype file [ " + in.name + " ] holds other individuals than [ " + first->name + " ]",
                   indent + std::string("individual [ ") + show_key(*other) + " ] is in only one of them"});
  }
  return status_ok;
}

int map_genotype_individuals(run_state& st) {
  const std::vector<char>& include = st.ph.include;
  id_matching& mt = st.matching;
  if (mt.on) {
    // Analysed position of every phenotype line, -1 for a line not analysed.
    std::unordered_map<std::string, int> where;
    where.reserve(mt.line_keys.size());
    int a = 0;
    // Flags 1, 0, 1 give 0, -1, 1. Line keys must be unique: emplace keeps the first entry of a
    // repeated key, yet `a` would still advance and leave a position unfilled.
    for (std::size_t i = 0; i < mt.line_keys.size(); ++i) where.emplace(mt.line_keys[i], include[i] ? a++ : -1);
    for (geno_input& in : st.inputs) {
      in.dest.assign(in.ids.keys.size(), -1);
      std::int64_t skipped = 0;
      for (std::size_t j = 0; j < in.ids.keys.size(); ++j) {
        auto it = where.find(in.ids.keys[j]);
        // Only individuals without a phenotype line are counted; one whose line is excluded also
        // ends at -1, but without a message.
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
      // An unopened text source has no count yet, so the number of lines stands in and the test
      // below passes for it.
      const std::int64_t count = in.opened ? in.source->sample_count() : lines;
      if (count != lines)
        return fail({"! fatal error : genotype file [ " + in.name + " ] has " + std::to_string(count) +
                         " individuals, the phenotype file " + std::to_string(lines) + " data lines",
                     indent + std::string("without identifiers (--sample) individuals are matched by position")});
      in.dest.assign(include.size(), -1);
      int a = 0;
      for (std::size_t j = 0; j < include.size(); ++j)
        if (include[j]) in.dest[j] = a++;
    }
  }
  for (geno_input& in : st.inputs) {
    // The vector is emptied right after the call, so a source cannot hold on to a reference to it.
    in.source->set_mapping(in.dest);
    std::vector<int>().swap(in.dest);
  }
  // Swapping with an empty vector releases the memory, which clear() would not. The keys are gone
  // afterwards, so the mapping cannot be built a second time.
  std::vector<std::string>().swap(mt.line_keys);
  return status_ok;
}
