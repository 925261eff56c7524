#include "vcf_source.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "bgzf_blocks.h"
#include "cpu_count.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the VCF/BCF reader takes htslib's record values as little-endian floats"
#endif

namespace {

constexpr std::size_t read_chunk = 1 << 17;
// Bytes kept free after the data in the read buffer: the text parser reads
// up to 16 bytes past the end of a line.
constexpr std::size_t read_tail = 16;

bool file_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string fmt_value(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Phred-scaled probabilities (-10 log10 p, written as GP before VCF 4.3):
// non-negative values whose probabilities sum to about 1 (integer rounding
// moves each by at most 12%).
bool looks_phred(const float* v, int c) {
  double s = 0;
  for (int j = 0; j < c; ++j) {
    if (!(v[j] >= 0) || !std::isfinite(v[j])) return false;
    s += std::pow(10.0, -v[j] / 10.0);
  }
  return s > 0.85 && s < 1.15;
}

// Whether the text of a VCF ends with a newline, read through to its end:
// htslib takes a header whose #CHROM line is cut short (the last sample
// names missing or cut) as a complete one. Called only on a file that held
// nothing after its header, so the read is as long as the header.
bool text_ends_with_newline(const std::string& path) {
  htsFile* f = hts_open(path.c_str(), "r");
  if (!f) return false;
  char buf[4096];
  char last = 0;
  ssize_t got;
  for (;;) {
    got = f->is_bgzf ? bgzf_read(f->fp.bgzf, buf, sizeof buf) : hread(f->fp.hfile, buf, sizeof buf);
    if (got <= 0) break;
    last = buf[got - 1];
  }
  hts_close(f);
  return got == 0 && last == '\n';
}

}  // namespace

vcf_source::vcf_source(field choice, int threads) : choice_(choice), threads_(threads) {}

vcf_source::~vcf_source() { close_all(); }

void vcf_source::close_all() {
  stop_pool();
  if (idx_) hts_idx_destroy(idx_);
  if (tbx_) tbx_destroy(tbx_);
  if (rec_) bcf_destroy(rec_);
  if (hdr_) bcf_hdr_destroy(hdr_);
  if (fp_) hts_close(fp_);
  if (line_) {
    ks_free(line_);
    delete line_;
  }
  std::free(own_.gt);
  idx_ = nullptr;
  tbx_ = nullptr;
  rec_ = nullptr;
  hdr_ = nullptr;
  fp_ = nullptr;
  line_ = nullptr;
  own_.gt = nullptr;
  own_.gt_n = 0;
}

std::string vcf_source::describe() const {
  const std::string f = field_used();
  return std::string(kind()) + ", " + std::to_string(sample_count()) + " individuals, " +
         (f == "GT" ? "no GP or DS field: called genotypes (GT) only" : "probabilities from the " + f + " field");
}

bool vcf_source::fail(const std::string& why) {
  error_ = why;
  return false;
}

geno_source::result vcf_source::fail_record(const std::string& why) {
  error_ = why;
  done_ = true;
  return failed;
}

// "marker N at CHROM:POS" for messages about the record being decoded.
std::string vcf_source::where(const decoding& c) const {
  std::string w = "marker ";
  if (!c.rec) return w;
  if (queries_.empty()) w += std::to_string(c.record) + " ";
  w += "at ";
  w += bcf_hdr_id2name(hdr_, c.rec->rid);
  w += ":" + std::to_string(c.rec->pos + 1);
  return w;
}

bool vcf_source::open(const std::string& path) {
  close_all();
  path_ = path;
  ids_.clear();
  error_.clear();
  kind_ = error_class::malformed;
  mapping_error_.clear();
  records_ = skipped_ = in_range_ = 0;
  field_id_ = -1;
  started_ = done_ = eof_marker_missing_ = bcf_ = bgzf_ = false;
  have_ranges_ = index_empty_ = false;
  seen_chroms_ = index_chroms_ = chrom_list();
  seen_rid_ = -1;
  queries_.clear();
  query_at_ = 0;
  in_query_ = pending_ = false;
  buf_pos_ = buf_len_ = 0;
  buf_eof_ = false;
  // A bgzipped text file read through is inflated a block ahead on one more
  // thread when the process may run on more than one CPU (the scan on
  // several threads asks for more, inflate_blocks).
  pool_threads_ = usable_cpus() > 1 ? 1 : 0;
  pool_checked_ = false;
  mapped_ = line_end_ = text_lines_ = false;
  mapping_.clear();
  ranges_.clear();
  last_chrom_.clear();

  // Every failure is reported through error(); htslib's own messages on the
  // standard error would only repeat them in another form.
  hts_set_log_level(HTS_LOG_OFF);
  errno = 0;
  fp_ = hts_open(path.c_str(), "r");
  if (!fp_) {
    kind_ = error_class::cannot_open;
    return fail(std::string("cannot open the file: ") + std::strerror(errno ? errno : EINVAL));
  }
  const htsFormat* f = hts_get_format(fp_);
  bgzf_ = f->compression == bgzf;
  if (bgzf_) {
    const int e = hts_check_EOF(fp_);
    if (e < 0) return fail(std::string("cannot read the end of the file: ") + std::strerror(errno));
    eof_marker_missing_ = e == 0;
  }
  // A bgzipped file cut inside its first block reads as empty.
  if (f->format == empty_format)
    return fail(eof_marker_missing_ ? "the file is cut short within the header" : "the file is empty");
  if (f->format != vcf && f->format != bcf) return fail("not a VCF or BCF file");
  bcf_ = f->format == bcf;
  if (threads_ > 0 && bgzf_ && hts_set_threads(fp_, threads_) != 0)
    return fail("cannot start the decompression threads");

  hdr_ = bcf_hdr_read(fp_);
  if (!hdr_) return fail(header_failure());
  const int n = bcf_hdr_nsamples(hdr_);
  if (n == 0) return fail("the file holds no samples (no genotype columns)");
  ids_.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    ids_.emplace_back(hdr_->samples[k]);
    if (ids_.back().empty()) return fail("sample " + std::to_string(k + 1) + " of the header has an empty name");
  }

  // The field: GP or DS as asked, or GP when declared and DS otherwise; GT
  // alone when neither is declared.
  auto declared = [&](const char* tag) {
    const int id = bcf_hdr_id2int(hdr_, BCF_DT_ID, tag);
    return bcf_hdr_idinfo_exists(hdr_, BCF_HL_FMT, id) ? id : -1;
  };
  const int gp = declared("GP"), ds = declared("DS");
  use_gp_ = use_ds_ = false;
  if (choice_ == field::gp) {
    if (gp < 0) return fail("the header declares no GP field");
    use_gp_ = true;
  } else if (choice_ == field::ds) {
    if (ds < 0) return fail("the header declares no DS field");
    use_ds_ = true;
  } else {
    use_gp_ = gp >= 0;
    use_ds_ = !use_gp_ && ds >= 0;
  }
  const int used = use_gp_ ? gp : use_ds_ ? ds : -1;
  field_id_ = used;
  if (used >= 0 && bcf_hdr_id2type(hdr_, BCF_HL_FMT, used) != BCF_HT_REAL)
    return fail(std::string("the header declares ") + field_used() + " with a type other than Float");

  rec_ = bcf_init();
  line_ = new kstring_t{0, 0, nullptr};
  if (!rec_) return fail("out of memory");
  sub_dest_.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) sub_dest_[static_cast<std::size_t>(k)] = k;
  parsed_columns_.assign(static_cast<std::size_t>(n), true);
  text_lines_ = !bcf_;
  if (text_lines_) tag_tables();
  return true;
}

// Why bcf_hdr_read refused the file. htslib does not say, so the sample line
// is looked at again for the one fault a user can mend: a duplicate name.
std::string vcf_source::header_failure() {
  if (eof_marker_missing_) return "the file is cut short within the header";
  std::string text;
  bool header_ends_file = false;
  htsFile* f = hts_open(path_.c_str(), "r");
  if (f) {
    if (bcf_) {
      BGZF* b = hts_get_bgzfp(f);
      char head[9];
      if (b && bgzf_read(b, head, 9) == 9) {
        std::uint32_t l = 0;
        std::memcpy(&l, head + 5, 4);
        if (l < (1u << 28)) {
          text.resize(l);
          if (bgzf_read(b, &text[0], l) != static_cast<ssize_t>(l)) text.clear();
        }
      }
    } else {
      kstring_t s{0, 0, nullptr};
      while (hts_getline(f, KS_SEP_LINE, &s) >= 0) {
        if (s.l == 0 || s.s[0] != '#') break;
        text.append(s.s, s.l);
        text += '\n';
        if (s.l > 1 && s.s[1] != '#') {
          // A #CHROM line cut short ends the file: a name cut to the
          // length of another looks like a duplicate.
          if (hts_getline(f, KS_SEP_LINE, &s) == -1) header_ends_file = true;
          break;
        }
      }
      ks_free(&s);
    }
    hts_close(f);
  }
  if (header_ends_file && !text_ends_with_newline(path_)) return "the file is cut short within the header";
  std::size_t at = 0;
  while (at < text.size() && text.compare(at, 6, "#CHROM") != 0) {
    at = text.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  if (at >= text.size()) return "the header has no #CHROM line";
  std::size_t end = text.find_first_of("\n", at);
  if (end == std::string::npos) end = text.size();
  std::unordered_set<std::string> seen;
  std::size_t col = 0;
  for (std::size_t b = at; b <= end;) {
    std::size_t e = text.find('\t', b);
    if (e == std::string::npos || e > end) e = end;
    if (col++ >= 9) {
      std::string name = text.substr(b, e - b);
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (!seen.insert(name).second) return "sample identifier " + name + " appears twice in the header";
    }
    b = e + 1;
  }
  return "the header cannot be read (not a valid VCF header)";
}

void vcf_source::set_mapping(const std::vector<int>& dest) {
  if (!hdr_ || started_ || dest.size() != ids_.size() || bcf_hdr_nsamples(hdr_) != static_cast<int>(ids_.size())) {
    mapping_error_ = "the sample mapping does not fit the file";
    return;
  }
  mapping_ = dest;
  mapped_ = true;
  const int n = bcf_hdr_nsamples(hdr_);
  // htslib's list: names separated by commas; a leading '^' excludes them,
  // "-" alone means all. Names it cannot carry leave every sample parsed.
  std::string list;
  int kept = 0;
  bool plain_names = true;
  for (std::size_t j = 0; j < dest.size(); ++j) {
    if (dest[j] < 0) continue;
    const std::string& id = ids_[j];
    if (kept++) list += ',';
    list += id;
    if (id.find_first_of(",\\") != std::string::npos || id[0] == '^' || id == "-") plain_names = false;
  }
  if (kept == n || !plain_names) {
    sub_dest_ = dest;
    parsed_columns_.assign(static_cast<std::size_t>(n), true);
    return;
  }
  if (bcf_hdr_set_samples(hdr_, kept ? list.c_str() : nullptr, 0) != 0 || bcf_hdr_nsamples(hdr_) != kept) {
    if (bcf_hdr_set_samples(hdr_, "-", 0) != 0 || bcf_hdr_nsamples(hdr_) != n) {
      mapping_error_ = "cannot restrict the file to the analysed samples";
      return;
    }
  }
  // The parsed samples in the header's new order, each to its place.
  std::unordered_map<std::string, int> file_index;
  for (std::size_t j = 0; j < ids_.size(); ++j) file_index.emplace(ids_[j], static_cast<int>(j));
  const int nsub = bcf_hdr_nsamples(hdr_);
  sub_dest_.assign(static_cast<std::size_t>(nsub), -1);
  parsed_columns_.assign(ids_.size(), false);
  int last = -1;
  for (int k = 0; k < nsub; ++k) {
    auto it = file_index.find(hdr_->samples[k]);
    if (it == file_index.end()) continue;
    sub_dest_[static_cast<std::size_t>(k)] = dest[static_cast<std::size_t>(it->second)];
    parsed_columns_[static_cast<std::size_t>(it->second)] = true;
    // The text parser takes the parsed samples in file order.
    if (it->second <= last) text_lines_ = false;
    last = it->second;
  }
}

bool vcf_source::set_ranges(const std::vector<genome_range>& ranges) {
  if (!hdr_ || started_) return fail("ranges are set after open() and before the first marker");
  ranges_ = ranges;
  if (idx_) hts_idx_destroy(idx_);
  if (tbx_) tbx_destroy(tbx_);
  idx_ = nullptr;
  tbx_ = nullptr;
  have_ranges_ = true;
  range_sets_.clear();
  range_chrom_.clear();
  rid_set_.clear();
  queries_.clear();
  index_empty_ = false;
  // Keyed by the name as it compares: "chr22" in the ranges finds "22" in
  // the file, and the other way round.
  for (const genome_range& r : ranges) {
    auto it = range_chrom_.emplace(std::string(chrom_key(r.chrom)), static_cast<int>(range_sets_.size())).first;
    if (it->second == static_cast<int>(range_sets_.size())) range_sets_.emplace_back();
    range_sets_[static_cast<std::size_t>(it->second)].emplace_back(r.from, r.to);
  }
  // Each chromosome's intervals sorted and merged, so that a record lies in
  // at most one of them.
  for (auto& set : range_sets_) {
    std::sort(set.begin(), set.end());
    std::size_t w = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (set[i].first > set[i].second) continue;
      if (w > 0 && set[i].first <= set[w - 1].second + 1)
        set[w - 1].second = std::max(set[w - 1].second, set[i].second);
      else
        set[w++] = set[i];
    }
    set.resize(w);
  }

  // The index, when one is beside a complete bgzipped file. A file without
  // its end-of-file marker is read from the start, where the fault is seen.
  if (!bgzf_ || eof_marker_missing_) return true;
  if (bcf_)
    idx_ = bcf_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
  else
    tbx_ = tbx_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
  hts_idx_t* idx = bcf_ ? idx_ : (tbx_ ? tbx_->idx : nullptr);
  // The file htslib took it from: .csi first, then .tbi for VCF text.
  index_path_ = file_exists(path_ + ".csi") || bcf_ ? path_ + ".csi" : path_ + ".tbi";
  if (!idx) {
    for (const char* ext : {".csi", ".tbi"}) {
      if (bcf_ && ext[1] == 't') continue;
      if (file_exists(path_ + ext)) return fail("the index " + path_ + ext + " cannot be read");
    }
    return true;
  }
  // The index is asked under the file's own spelling of each chromosome.
  index_chroms_ = chrom_list();
  int nseq = 0;
  const char** seqs = bcf_ ? bcf_index_seqnames(idx, hdr_, &nseq) : tbx_seqnames(tbx_, &nseq);
  std::string why;
  for (int k = 0; k < nseq && why.empty(); ++k) {
    index_chroms_.add(seqs[k]);
    auto group = range_chrom_.find(std::string(chrom_key(seqs[k])));
    if (group == range_chrom_.end()) continue;
    const int g = group->second;
    const int tid = bcf_ ? bcf_hdr_name2id(hdr_, seqs[k]) : tbx_name2id(tbx_, seqs[k]);
    if (tid < 0) continue;
    for (const auto& [from, to] : range_sets_[static_cast<std::size_t>(g)]) {
      hts_itr_t* it = hts_itr_query(idx, tid, std::max<std::int64_t>(from, 1) - 1, std::min<std::int64_t>(to, HTS_POS_MAX),
                                    bcf_ ? bcf_readrec : tbx_readrec);
      if (!it) {
        why = std::string("cannot query the index for ") + seqs[k];
        break;
      }
      if (it->n_off > 0) queries_.push_back({g, tid, from, to, it->off[0].u});
      hts_itr_destroy(it);
    }
  }
  std::free(seqs);
  if (!why.empty()) return fail(why);
  // File order: by the first block to read, then the index's own order of
  // chromosomes (the order in which they come in a sorted file).
  std::sort(queries_.begin(), queries_.end(), [](const query& a, const query& b) {
    if (a.first_offset != b.first_offset) return a.first_offset < b.first_offset;
    if (a.tid != b.tid) return a.tid < b.tid;
    return a.from < b.from;
  });
  index_empty_ = queries_.empty();
  return true;
}

int vcf_source::group_of(int rid) {
  if (rid < 0) return -1;
  if (static_cast<std::size_t>(rid) >= rid_set_.size()) rid_set_.resize(static_cast<std::size_t>(rid) + 1, -2);
  int& g = rid_set_[static_cast<std::size_t>(rid)];
  if (g == -2) {
    const char* name = bcf_hdr_id2name(hdr_, rid);
    auto it = name ? range_chrom_.find(std::string(chrom_key(name))) : range_chrom_.end();
    g = it == range_chrom_.end() ? -1 : it->second;
  }
  return g;
}

bool vcf_source::in_ranges(int rid, std::int64_t pos1) {
  const int g = group_of(rid);
  if (g < 0) return false;
  const auto& set = range_sets_[static_cast<std::size_t>(g)];
  auto it = std::upper_bound(set.begin(), set.end(), std::make_pair(pos1, INT64_MAX));
  return it != set.begin() && (it - 1)->second >= pos1;
}

// One text line into line_: 1, 0 at a clean end, -1 when the data cannot be
// read or the last line has no newline (a file cut short).
int vcf_source::read_text_line(bool copy) {
  for (;;) {
    char* s = buf_.data() + buf_pos_;
    if (buf_len_ > buf_pos_) {
      char* nl = static_cast<char*>(std::memchr(s, '\n', buf_len_ - buf_pos_));
      if (nl) {
        std::size_t len = static_cast<std::size_t>(nl - s);
        buf_pos_ += len + 1;
        if (len > 0 && s[len - 1] == '\r') --len;
        view_ = s;
        view_len_ = len;
        return copy ? copy_view() : 1;
      }
    }
    if (buf_eof_) {
      if (buf_pos_ == buf_len_) {
        if (records_ == 0 && queries_.empty() && !text_ends_with_newline(path_)) {
          error_ = "the file is cut short within the header";
          return -1;
        }
        return 0;
      }
      error_ = "the file is cut short: its last line (after marker " + std::to_string(records_) +
               ") has no end of line";
      return -1;
    }
    // Keep the part line, make room, read on.
    if (buf_pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + buf_pos_, buf_len_ - buf_pos_);
      buf_len_ -= buf_pos_;
      buf_pos_ = 0;
    }
    if (buf_.size() - buf_len_ < read_chunk / 2) {
      // A line holds at most some kilobytes per sample: memory stays bounded
      // on a file that is not VCF text after its header.
      const std::size_t limit = (std::size_t{1} << 20) + (std::size_t{4} << 10) * ids_.size();
      if (buf_len_ - buf_pos_ > limit) {
        error_ = "the line after marker " + std::to_string(records_) + " is longer than " +
                 std::to_string(limit) + " bytes (not VCF text)";
        return -1;
      }
      buf_.resize(std::max(read_chunk, 2 * buf_.size()));
    }
    // Compressed data are taken a block at a time, so that the lines of the
    // blocks before a damaged one still come out.
    // The bytes after the last one read stay readable: the parser's number
    // conversion looks a few bytes past the end of a line.
    const std::size_t room = buf_.size() - buf_len_ - read_tail;
    ssize_t got;
    // -2: no pool, or it handed over to htslib, which reads on from here.
    const std::int64_t pooled = fp_->is_bgzf && (pool_ || start_pool()) ? pool_read(buf_.data() + buf_len_, room) : -2;
    if (pooled != -2) {
      got = static_cast<ssize_t>(pooled);
    } else if (fp_->is_bgzf) {
      BGZF* b = fp_->fp.bgzf;
      const int left = b->block_length - b->block_offset;
      got = bgzf_read(b, buf_.data() + buf_len_, left > 0 ? std::min(room, static_cast<std::size_t>(left)) : 1);
    } else {
      got = hread(fp_->fp.hfile, buf_.data() + buf_len_, room);
    }
    if (got < 0) {
      error_ = "the file is damaged or cut short after marker " + std::to_string(records_) +
               " (the compressed data cannot be read)";
      return -1;
    }
    if (got == 0) buf_eof_ = true;
    buf_len_ += static_cast<std::size_t>(got);
  }
}

// The line in view_ into line_, for htslib: 1, or -1.
int vcf_source::copy_view() {
  line_->l = 0;
  if (kputsn(view_, view_len_, line_) < 0) {
    error_ = "out of memory";
    return -1;
  }
  return 1;
}

// One record into rec_ from the file's current place.
int vcf_source::read_one() {
  if (bcf_) {
    const int r = bcf_read(fp_, hdr_, rec_);
    if (r == -1) return 0;
    if (r < 0) {
      error_ = "the file is damaged or cut short after marker " + std::to_string(records_);
      return -1;
    }
    ++records_;
    return 1;
  }
  const int r = read_text_line();
  if (r <= 0) return r;
  ++records_;
  return parse_text_here();
}

// The text line in line_ into rec_ through htslib, after the checks that make
// its reading the same whichever samples it parses: 1, or -1 with error_ set.
int vcf_source::parse_text_here() {
  // htslib reads a NUL byte as the end of a field, differently when it skips
  // samples; a text line has none.
  if (std::memchr(line_->s, '\0', line_->l)) {
    error_ = "marker " + std::to_string(records_) + " holds a NUL byte (binary data in a VCF text)";
    return -1;
  }
  // htslib takes a line of fewer than the eight fixed columns and leaves the
  // fields it did not see as they were; it ignores columns beyond the last
  // sample's, and reads an overlong line differently when it skips samples.
  // A line has exactly the columns the header names.
  // Columns counted, and empty ones found (VCF writes "." for a missing
  // value): htslib reads an empty column one way when it parses a sample and
  // another when it skips it.
  const vcf_columns cols = count_vcf_columns(line_->s, line_->l);
  const std::size_t tabs = cols.tabs;
  if (cols.empty) {
    error_ = "marker " + std::to_string(records_) + " has an empty column";
    return -1;
  }
  if (tabs < 7) {
    error_ = "marker " + std::to_string(records_) + " has fewer than the 8 fixed VCF columns";
    return -1;
  }
  if (tabs != 8 + ids_.size()) {
    error_ = "marker " + std::to_string(records_) + " has " + std::to_string(tabs + 1) +
             " columns where the header names " + std::to_string(9 + ids_.size());
    return -1;
  }
  if (vcf_parse(line_, hdr_, rec_) < 0) {
    error_ = "marker " + std::to_string(records_) + " is not a valid VCF line";
    return -1;
  }
  return 1;
}

// The next record in the ranges (all records without ranges): 1, 0 at the
// end, -1 failed.
int vcf_source::read_record() {
  if (queries_.empty()) {
    if (index_empty_) return 0;
    for (;;) {
      const int r = read_one();
      if (r <= 0) return r;
      if (!have_ranges_) return 1;
      if (rec_->rid != seen_rid_) {
        seen_rid_ = rec_->rid;
        const char* name = bcf_hdr_id2name(hdr_, rec_->rid);
        if (name) seen_chroms_.add(name);
      }
      if (in_ranges(rec_->rid, rec_->pos + 1)) return 1;
    }
  }
  // Through the index: from the first block of each interval on, until the
  // records leave it. The record that ended an interval may open the next
  // one of the same chromosome: when that one starts in data already read,
  // the reading goes on from that record rather than going back (the file is
  // sorted, or it would have no index).
  for (;;) {
    if (query_at_ == queries_.size()) return 0;
    const query& q = queries_[query_at_];
    BGZF* b = hts_get_bgzfp(fp_);
    if (!in_query_) {
      const bool go_on = pending_ && pending_group_ == q.group &&
                         q.first_offset <= static_cast<std::uint64_t>(bgzf_tell(b));
      if (!go_on) {
        pending_ = false;
        if (bgzf_seek(b, static_cast<std::int64_t>(q.first_offset), SEEK_SET) < 0) {
          error_ = "the index does not fit the file: cannot go to the place it gives for " +
                   std::string(bcf_ ? bcf_hdr_id2name(hdr_, q.tid) : tbx_seqnames_at(q.tid));
          return -1;
        }
        buf_pos_ = buf_len_ = 0;
        buf_eof_ = false;
        read_since_seek_ = 0;
      }
      in_query_ = true;
      seen_group_ = false;
    }
    int r = 1;
    if (pending_)
      pending_ = false;
    else
      r = read_one();
    if (r < 0) {
      error_ = index_failure(q, read_since_seek_ == 0);
      return r;
    }
    ++read_since_seek_;
    const int g = r == 0 ? -1 : group_of(rec_->rid);
    const std::int64_t pos1 = r == 0 ? 0 : rec_->pos + 1;
    if (r == 1 && g == q.group && pos1 < q.from) {
      seen_group_ = true;
      continue;
    }
    if (r == 1 && g == q.group && pos1 <= q.to) {
      seen_group_ = true;
      return 1;
    }
    if (r == 1 && g != q.group && !seen_group_) continue;
    in_query_ = false;
    ++query_at_;
    if (r == 1) {
      pending_ = true;
      pending_group_ = g;
    }
  }
}

std::string vcf_source::index_failure(const query& q, bool fresh) const {
  const std::string chrom = bcf_ ? bcf_hdr_id2name(hdr_, q.tid) : tbx_seqnames_at(q.tid);
  const std::string index = "the index [ " + index_path_ + " ] ";
  struct stat sd, si;
  if (::stat(path_.c_str(), &sd) == 0 && ::stat(index_path_.c_str(), &si) == 0 &&
      (si.st_mtim.tv_sec < sd.st_mtim.tv_sec ||
       (si.st_mtim.tv_sec == sd.st_mtim.tv_sec && si.st_mtim.tv_nsec < sd.st_mtim.tv_nsec)))
    return index + "is older than the file and does not fit it (make the index again)";
  if (!fresh) return error_;
  // What lies where the index points: the start of a BGZF block (gzip's
  // magic, deflate, the extra field with its "BC" subfield) whose data
  // inflate and reach the offset in it, or not.
  const std::uint64_t block_at = q.first_offset >> 16, in_block = q.first_offset & 0xffff;
  unsigned char h[16] = {0};
  bool header = false;
  if (std::FILE* f = std::fopen(path_.c_str(), "rb")) {
    header = std::fseek(f, static_cast<long>(block_at), SEEK_SET) == 0 && std::fread(h, 1, sizeof h, f) == sizeof h &&
             h[0] == 0x1f && h[1] == 0x8b && h[2] == 8 && (h[3] & 4) != 0 && h[12] == 'B' && h[13] == 'C';
    std::fclose(f);
  }
  if (!header)
    return index + "does not fit the file: where it places chromosome " + chrom +
           " no compressed block starts (make the index again)";
  bool inflates = false;
  if (BGZF* b = bgzf_open(path_.c_str(), "r")) {
    inflates = bgzf_seek(b, static_cast<std::int64_t>(block_at << 16), SEEK_SET) == 0 && bgzf_read_block(b) == 0 &&
               b->block_length > 0 && in_block <= static_cast<std::uint64_t>(b->block_length);
    bgzf_close(b);
  }
  // A block that is damaged itself: the file's fault.
  if (!inflates) return error_;
  return index + "does not fit the file: where it places chromosome " + chrom +
         " no marker starts (make the index again)";
}

std::vector<std::string> vcf_source::chromosomes() const {
  return idx_ || tbx_ ? index_chroms_.names() : seen_chroms_.names();
}

const char* vcf_source::tbx_seqnames_at(int tid) const {
  int n = 0;
  const char** names = tbx_seqnames(tbx_, &n);
  const char* name = names && tid >= 0 && tid < n ? names[tid] : "?";
  std::free(names);
  return name;
}

geno_source::result vcf_source::next(marker_data& m) {
  if (!rec_) return fail_record(error_.empty() ? "the file is not open" : error_);
  if (done_) return error_.empty() ? end : failed;
  if (!started_) {
    started_ = true;
    if (!mapping_error_.empty()) return fail_record(mapping_error_);
  }
  // Text read through without an index: each line by the reader's own
  // parser first, by htslib when the parser says no or htslib must see it.
  const bool own_parser = !bcf_ && text_lines_ && !have_ranges_;
  if (own_parser && !seq_) seq_ = std::make_unique<scratch>();
  for (;;) {
    int r;
    if (line_end_) {
      r = 0;
    } else if (own_parser) {
      r = read_text_line(false);
      if (r > 0) {
        ++records_;
        // The line is parsed where it lies in the read buffer (the byte
        // after it is its line end).
        if (!needs_htslib() && parse_text(view_, view_len_, m, *seq_)) {
          ++in_range_;
          return record;
        }
        r = copy_view() < 0 ? -1 : parse_text_here();
      }
    } else {
      r = read_record();
    }
    line_end_ = false;
    if (r < 0) return fail_record(error_);
    if (r == 0) {
      done_ = true;
      if (eof_marker_missing_)
        return fail_record("the file is cut short: the BGZF end-of-file marker is missing after marker " +
                           std::to_string(records_));
      return end;
    }
    if (rec_->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF))
      return fail_record("marker " + std::to_string(records_) + " is damaged (htslib error code " +
                         std::to_string(rec_->errcode) + ")");
    ++in_range_;
    if (bcf_unpack(rec_, BCF_UN_STR) < 0 || rec_->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF))
      return fail_record("marker " + std::to_string(records_) + " is damaged");
    if (rec_->n_allele > 2) {
      ++skipped_;
      continue;
    }
    own_.rec = rec_;
    own_.error = &error_;
    own_.record = records_;
    if (!decode(own_, m)) return fail_record(error_);
    return record;
  }
}

// CHROM, ID (CHROM:POS:REF:ALT when there is none), POS and the first two
// alleles as the five text fields.
void vcf_source::set_text_fields(const bcf1_t* rec, marker_data& m, char* num) const {
  const char* chrom = bcf_hdr_id2name(hdr_, rec->rid);
  const char* ref = rec->n_allele > 0 ? rec->d.allele[0] : ".";
  const char* alt = rec->n_allele > 1 ? rec->d.allele[1] : ".";
  const int plen = std::snprintf(num, 32, "%lld", static_cast<long long>(rec->pos + 1));
  m.id1.assign(chrom);
  if (rec->d.id && rec->d.id[0] && std::strcmp(rec->d.id, ".") != 0) {
    m.id2.assign(rec->d.id);
  } else {
    m.id2.assign(chrom);
    m.id2 += ':';
    m.id2.append(num, static_cast<std::size_t>(plen));
    m.id2 += ':';
    m.id2 += ref;
    m.id2 += ':';
    m.id2 += alt;
  }
  m.pos.assign(num, static_cast<std::size_t>(plen));
  m.allele_a.assign(ref);
  m.allele_b.assign(alt);
}

// The field's values straight from the record (BCF layout: little-endian
// floats, *fw per sample, padded with the vector-end value), so that they
// are not copied once more; *raw stays null when the record has none.
bool vcf_source::field_values(decoding& c, int n, const std::uint8_t** raw, int* fw) const {
  if (field_id_ < 0) return true;
  if (bcf_unpack(c.rec, BCF_UN_FMT) < 0) return c.fail(where(c) + " is damaged");
  const bcf_fmt_t* fmt = bcf_get_fmt_id(c.rec, field_id_);
  if (fmt && fmt->n > 0) {
    if (fmt->type != BCF_BT_FLOAT || fmt->size != 4 * fmt->n ||
        fmt->p_len < static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(fmt->size))
      return c.fail(where(c) + ": " + field_used() + " is not stored as Float values");
    *raw = fmt->p;
    *fw = fmt->n;
  }
  return true;
}

// GT of the record into c.gt: the values per sample, 0 when the record has
// none; -1 when GT cannot be read (the error set).
int vcf_source::load_gt(decoding& c, int n) const {
  // htslib ends the process on a GT stored other than as integers (a header
  // declaring it otherwise): looked at first.
  if (bcf_unpack(c.rec, BCF_UN_FMT) < 0) return c.fail(where(c) + " is damaged") ? 0 : -1;
  const int gt_id = bcf_hdr_id2int(hdr_, BCF_DT_ID, "GT");
  const bcf_fmt_t* gf = gt_id >= 0 ? bcf_get_fmt_id(c.rec, gt_id) : nullptr;
  if (!gf) return 0;
  if (gf->type != BCF_BT_INT8 && gf->type != BCF_BT_INT16 && gf->type != BCF_BT_INT32)
    return c.fail(where(c) + ": GT is not stored as genotype calls") ? 0 : -1;
  const int ngt = bcf_get_genotypes(hdr_, c.rec, &c.gt, &c.gt_n);
  if (ngt >= 0) {
    if (ngt % n != 0)
      return c.fail(where(c) + ": GT has " + std::to_string(ngt) + " values for " + std::to_string(n) + " samples")
                 ? 0
                 : -1;
    return ngt / n;
  }
  if (ngt == -1 || ngt == -3) return 0;
  return c.fail(where(c) + ": GT cannot be read") ? 0 : -1;
}

// Sample k's GT (gw values per sample): its ploidy (0 when absent) and the
// number of ALT alleles when called. This and the two triple functions run
// once per sample: they are inlined into the decoding loop.
inline __attribute__((always_inline)) bool vcf_source::sample_call(decoding& c, const std::int32_t* gt, int k, int gw,
                                                                   int n_allele, gt_call* g) const {
  g->ploidy = 0;
  g->alt_count = 0;
  g->called = true;
  if (gw > 0) {
    const std::int32_t* v = gt + static_cast<std::ptrdiff_t>(k) * gw;
    int& ploidy = g->ploidy;
    for (; ploidy < gw && v[ploidy] != bcf_int32_vector_end; ++ploidy) {
      if (bcf_gt_is_missing(v[ploidy])) {
        g->called = false;
        continue;
      }
      const int a = bcf_gt_allele(v[ploidy]);
      if (a < 0 || a >= std::max<int>(n_allele, 1))
        return c.fail(where(c) + ", sample " + ids_of(k) + ": GT names allele " + std::to_string(a) +
                      " of a record with " + std::to_string(n_allele) + " alleles");
      g->alt_count += a > 0;
    }
    if (ploidy > 2)
      return c.fail(where(c) + ", sample " + ids_of(k) + ": ploidy " + std::to_string(ploidy) +
                    " (only haploid and diploid calls can be read)");
  }
  if (g->ploidy == 0) g->called = false;
  return true;
}

namespace {

bool in01(float x) { return x >= 0 && x <= 1; }

}  // namespace

// Sample k's triple at place d from its c GP values (c > 0, none missing).
inline __attribute__((always_inline)) bool vcf_source::triple_from_gp(decoding& x, int k, std::size_t d,
                                                                      const float* v, int c, const gt_call& g,
                                                                      int n_allele, marker_data& m) const {
  if (c > 3)
    return x.fail(where(x) + ", sample " + ids_of(k) + ": GP has " + std::to_string(c) +
                  " values (3, or 2 on a haploid call)");
  for (int j = 0; j < c; ++j) {
    if (in01(v[j])) continue;
    std::string vals;
    for (int i = 0; i < c; ++i) vals += (i ? "," : "") + fmt_value(v[i]);
    if (looks_phred(v, c))
      return x.fail(where(x) + ", sample " + ids_of(k) + ": GP " + vals +
                    " look phred-scaled; GP must hold probabilities in [0, 1]");
    return x.fail(where(x) + ", sample " + ids_of(k) + ": GP value " + fmt_value(v[j]) +
                  " is not a probability in [0, 1]");
  }
  if (c == 3) {
    // Three values on a haploid call are a genotype triple still.
    m.p0[d] = v[0];
    m.p1[d] = v[1];
    m.p2[d] = v[2];
  } else if (c == 2 && g.ploidy != 2) {
    m.p0[d] = v[0];
    m.p1[d] = 0;
    m.p2[d] = v[1];
  } else if (c == 2) {
    return x.fail(where(x) + ", sample " + ids_of(k) + ": GP has two values on a diploid call");
  } else if (n_allele < 2) {
    // A record without ALT allele: its one genotype.
    m.p0[d] = v[0];
    m.p1[d] = 0;
    m.p2[d] = 0;
  } else {
    return x.fail(where(x) + ", sample " + ids_of(k) + ": GP has 1 value (3, or 2 on a haploid call)");
  }
  return true;
}

// Sample k's triple at place d from its c DS values (c > 0, none missing):
// the dosage spread over the two nearest genotypes.
inline __attribute__((always_inline)) bool vcf_source::triple_from_ds(decoding& e, int k, std::size_t d,
                                                                      const float* v, int c, const gt_call& g,
                                                                      marker_data& m) const {
  if (c != 1)
    return e.fail(where(e) + ", sample " + ids_of(k) + ": DS has " + std::to_string(c) + " values (1 expected)");
  const double x = v[0];
  if (g.ploidy == 1) {
    if (!(x >= 0 && x <= 1))
      return e.fail(where(e) + ", sample " + ids_of(k) + ": DS " + fmt_value(x) +
                    (x > 1 ? " is above 1 on a haploid call" : " is not a dosage in [0, 1] on a haploid call"));
    m.p0[d] = 1 - x;
    m.p1[d] = 0;
    m.p2[d] = x;
  } else {
    if (!(x >= 0 && x <= 2))
      return e.fail(where(e) + ", sample " + ids_of(k) + ": DS " + fmt_value(x) +
                    (x > 2 ? " is above 2" : " is not a dosage in [0, 2]"));
    if (x <= 1) {
      m.p0[d] = 1 - x;
      m.p1[d] = x;
      m.p2[d] = 0;
    } else {
      m.p0[d] = 0;
      m.p1[d] = 2 - x;
      m.p2[d] = x - 1;
    }
  }
  return true;
}

// The triples of the n parsed samples from the field's values (raw: fw
// little-endian floats per sample, null when the record has none) and GT,
// which load_gt() gives when a sample needs it (its values per sample, -1
// when it cannot be read): the one decoding of every route, so that a record
// comes out the same whoever reads it.
template <class LoadGt>
bool vcf_source::decode_samples(decoding& c, marker_data& m, int n, const std::uint8_t* raw, int width, int n_allele,
                                LoadGt&& load_gt) const {
  // Copies the loop can keep in registers.
  const std::uint8_t* const fraw = raw;
  const int fw = width;
  auto value = [fraw, fw](int k, int j) {
    float x;
    std::memcpy(&x, fraw + 4 * (static_cast<std::size_t>(k) * static_cast<std::size_t>(fw) + static_cast<std::size_t>(j)), 4);
    return x;
  };
  // GT, fetched when a sample needs it: always for DS (the ploidy decides the
  // coding), for GP only where GP is missing or has two values.
  int gw = -1;  // values per sample; 0 when the record has no GT
  const std::int32_t* gt = nullptr;
  if (!use_gp_ && (gw = load_gt(&gt)) < 0) return false;

  const int* const dest_of = sub_dest_.data();
  for (int k = 0; k < n; ++k) {
    const int dest = dest_of[k];
    if (dest < 0) continue;
    const std::size_t d = static_cast<std::size_t>(dest);
    // The common case: three probabilities (missing and vector-end values are
    // NaNs and fail the comparisons).
    if (use_gp_ && fw == 3) {
      const float a = value(k, 0), b = value(k, 1), e = value(k, 2);
      if (in01(a) && in01(b) && in01(e)) {
        m.p0[d] = a;
        m.p1[d] = b;
        m.p2[d] = e;
        continue;
      }
    }
    if (gw < 0 && (gw = load_gt(&gt)) < 0) return false;
    gt_call g;
    if (!sample_call(c, gt, k, gw, n_allele, &g)) return false;

    // The field's values: c of them before the padding; the first three kept.
    float v[3] = {0, 0, 0};
    int count = 0;
    bool missing = false;
    for (; count < fw; ++count) {
      const float x = value(k, count);
      if (bcf_float_is_vector_end(x)) break;
      missing |= bcf_float_is_missing(x) != 0;
      if (count < 3) v[count] = x;
    }
    if (count > 0 && !missing) {
      if (!(use_gp_ ? triple_from_gp(c, k, d, v, count, g, n_allele, m) : triple_from_ds(c, k, d, v, count, g, m)))
        return false;
      continue;
    }
    // No value of the field: the call, certain, or missing.
    m.p0[d] = m.p1[d] = m.p2[d] = 0;
    if (!g.called) continue;
    if (g.ploidy == 1)
      (g.alt_count ? m.p2[d] : m.p0[d]) = 1;
    else
      (g.alt_count == 0 ? m.p0[d] : g.alt_count == 1 ? m.p1[d] : m.p2[d]) = 1;
  }
  return true;
}

// A record of htslib (c.rec, its strings unpacked) into m.
bool vcf_source::decode(decoding& c, marker_data& m) const {
  set_text_fields(c.rec, m, c.num);
  const int n = bcf_hdr_nsamples(hdr_);
  if (n == 0) return true;
  const std::uint8_t* raw = nullptr;
  int width = 0;
  if (!field_values(c, n, &raw, &width)) return false;
  return decode_samples(c, m, n, raw, width, c.rec->n_allele, [&](const std::int32_t** gt) {
    const int gw = load_gt(c, n);
    *gt = c.gt;
    return gw;
  });
}

const char* vcf_source::ids_of(int k) const { return hdr_->samples[k]; }

// ---------------------------------------------------------------- records decoded on the workers

// A worker's own: an htslib record for BCF, the text parser's buffers, and
// the decoding's GT buffer.
struct vcf_source::scratch final : parse_scratch {
  bcf1_t* rec = nullptr;
  decoding c;
  vcf_text_record text;
  scratch() : rec(bcf_init()) {}
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  ~scratch() override {
    if (rec) bcf_destroy(rec);
    std::free(c.gt);
  }
};

namespace {

// What bcf_read leaves in a record besides its two byte strings.
struct bcf_fixed {
  std::int64_t pos, rlen, record;
  std::int32_t rid, errcode;
  float qual;
  std::uint32_t n_info, n_allele, n_fmt, n_sample;
  std::uint64_t shared, indiv;
};

}  // namespace

// The header's tags as the text parser sees them: those declared when the
// file was opened (a tag htslib would add to the header is not taken).
void vcf_source::tag_tables() {
  tags_ = std::make_unique<vcf_text_tags>();
  for (int i = 0; i < hdr_->n[BCF_DT_ID]; ++i) {
    const char* key = hdr_->id[BCF_DT_ID][i].key;
    if (!key) continue;
    auto type_of = [&](int line) -> int {
      return bcf_hdr_idinfo_exists(hdr_, line, i) ? bcf_hdr_id2type(hdr_, line, i) : -1;
    };
    auto tag = [](int t, bool* ok) {
      *ok = true;
      switch (t) {
        case BCF_HT_FLAG: return vcf_tag::flag;
        case BCF_HT_INT: return vcf_tag::integer;
        case BCF_HT_REAL: return vcf_tag::real;
        case BCF_HT_STR: return vcf_tag::text;
        default: *ok = false; return vcf_tag::text;
      }
    };
    bool ok;
    const int it = type_of(BCF_HL_INFO);
    if (it >= 0) {
      const vcf_tag t = tag(it, &ok);
      if (ok) tags_->info.emplace_back(key, t);
    }
    const int ft = type_of(BCF_HL_FMT);
    if (ft >= 0) {
      const vcf_tag t = tag(ft, &ok);
      // GT is read as calls whatever its declared type; a declared type
      // other than String is left to htslib.
      if (ok && t != vcf_tag::flag && (std::strcmp(key, "GT") != 0 || t == vcf_tag::text))
        tags_->format.emplace_back(key, std::strcmp(key, "GT") == 0 ? vcf_tag::genotype : t);
    }
    if (bcf_hdr_idinfo_exists(hdr_, BCF_HL_FLT, i)) tags_->filters.emplace_back(key);
  }
  tags_->sort();
}

line_source* vcf_source::lines() {
  if (!rec_ || started_ || done_ || !mapping_error_.empty()) return nullptr;
  if (bcf_) return this;
  // Text through the index is read by htslib, which places each line.
  return text_lines_ && !have_ranges_ ? this : nullptr;
}

bool vcf_source::start_pool() {
  if (pool_checked_) return false;
  pool_checked_ = true;
  // Text read through from the first line after the header, from a file
  // that ends with its end-of-file block (a file without it is read as
  // htslib reads it, which finds where it ends).
  if (pool_threads_ <= 0 || bcf_ || !bgzf_ || eof_marker_missing_ || threads_ > 0 || have_ranges_ ||
      !queries_.empty() || records_ != 0 || buf_len_ != 0 || started_ == false)
    return false;
  BGZF* b = fp_->fp.bgzf;
  const std::int64_t at = bgzf_tell(b);
  if (at < 0) return false;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  try {
    std::unique_ptr<bgzf_block_pool> p(
        new bgzf_block_pool(fd, pool_threads_, true, static_cast<off_t>(static_cast<std::uint64_t>(at) >> 16)));
    p->run(pool_threads_);
    pool_ = std::move(p);
  } catch (const std::system_error&) {
    // No threads to be had: htslib reads.
  } catch (const std::bad_alloc&) {
  }
  if (!pool_) {
    ::close(fd);
    return false;
  }
  pool_fd_ = fd;
  // The header ends within that block (or at its end).
  pool_skip_ = static_cast<std::size_t>(static_cast<std::uint64_t>(at) & 0xffff);
  pool_data_ = nullptr;
  pool_left_ = 0;
  return true;
}

void vcf_source::stop_pool() {
  pool_.reset();
  if (pool_fd_ >= 0) ::close(pool_fd_);
  pool_fd_ = -1;
  pool_data_ = nullptr;
  pool_left_ = 0;
}

// Up to `room` bytes of the inflated data from the pool: their number, 0
// at the end of the file; -2 once the pool has come to a block it does not
// take: htslib is placed at that block (every byte before it was handed
// out) and reads on; -1 when it cannot be placed there.
std::int64_t vcf_source::pool_read(char* to, std::size_t room) {
  while (pool_left_ == 0) {
    char* start = nullptr;
    int member = 0;
    off_t where = -1;
    const long got = pool_->take(nullptr, 0, &start, &member, &where);
    if (got == 0) return 0;
    if (got < 0) {
      // (The first block, refused, is read from the header's end.)
      const std::int64_t at = (static_cast<std::int64_t>(where) << 16) | static_cast<std::int64_t>(pool_skip_);
      stop_pool();
      if (where < 0 || bgzf_seek(fp_->fp.bgzf, at, SEEK_SET) < 0) return -1;
      return -2;
    }
    const std::size_t skip = std::min(pool_skip_, static_cast<std::size_t>(got));
    pool_skip_ -= skip;
    pool_data_ = start + skip;
    pool_left_ = static_cast<std::size_t>(got) - skip;
  }
  const std::size_t n = std::min(room, pool_left_);
  std::memcpy(to, pool_data_, n);
  pool_data_ += n;
  pool_left_ -= n;
  return static_cast<std::int64_t>(n);
}

void vcf_source::inflate_blocks(int workers) {
  // A VCF or BCF record decodes in a few microseconds: the inflating weighs
  // as much as the decoding, and takes half as many threads as the workers.
  const int threads = std::max(2, workers / 2);
  // A file without its end-of-file marker is cut short or damaged: read as
  // one thread reads it, it ends where one thread finds the fault.
  if (!bgzf_ || eof_marker_missing_ || threads == threads_) return;
  if (!bcf_) {
    // Text: the block pool, with as many threads, when nothing is read yet.
    if (records_ == 0 && buf_len_ == 0 && !have_ranges_) {
      stop_pool();
      pool_checked_ = false;
      pool_threads_ = threads;
    }
    return;
  }
  // The decompression threads start with a file opened anew, before its
  // header is read; a file they cannot read so is read without them.
  if (!reopen(threads, 0)) reopen(0, 0);
}

std::unique_ptr<parse_scratch> vcf_source::make_scratch() const { return std::make_unique<scratch>(); }

// Read again after trouble: without decompression threads, which may meet a
// damaged block otherwise than one thread does (so that what follows is what
// one thread finds).
bool vcf_source::reopen_after(std::int64_t records, marker_data&) { return reopen(0, records); }

bool vcf_source::reopen(int threads, std::int64_t records) {
  threads_ = threads;
  const std::vector<int> mapping = mapping_;
  const bool mapped = mapped_;
  const std::vector<genome_range> ranges = ranges_;
  const bool ranged = have_ranges_;
  const bool opened = open(path_);
  // Read again after trouble, or by htslib's threads: no block pool.
  pool_threads_ = 0;
  if (!opened) {
    // Kept for another try (without threads).
    mapping_ = mapping;
    mapped_ = mapped;
    ranges_ = ranges;
    have_ranges_ = ranged;
    return false;
  }
  if (mapped) set_mapping(mapping);
  if (ranged && !set_ranges(ranges)) return false;
  std::string bytes;
  int member;
  for (std::int64_t i = 0; i < records; ++i)
    if (next_line(bytes, &member) != line_read::line) return false;
  return true;
}

// A text line that the reading thread reads through htslib itself, as next()
// does: one with more than two alleles (passed over, 1), or one on a
// chromosome the header does not name yet (which htslib then adds, so that
// the parser never needs to; 0, handed over). -1: the line fails there.
int vcf_source::settle_text_line() {
  if (!needs_htslib()) return 0;
  if (copy_view() < 0 || parse_text_here() < 0) return -1;
  if (rec_->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) return -1;
  if (bcf_unpack(rec_, BCF_UN_STR) < 0 || rec_->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) return -1;
  if (rec_->n_allele > 2) return 1;
  // A new chromosome's name is now in the header: the line itself goes to a
  // worker.
  last_chrom_.clear();
  return 0;
}

// Whether the text line in line_ is one that htslib reads first: more than
// two alleles, or a chromosome the header does not name yet.
bool vcf_source::needs_htslib() {
  const char* s = view_;
  const std::size_t len = view_len_;
  const char* t1 = static_cast<const char*>(std::memchr(s, '\t', len));
  if (!t1) return false;  // the parser finds the fault, htslib says which
  bool through_htslib = false;
  const std::string_view chrom(s, static_cast<std::size_t>(t1 - s));
  if (chrom != last_chrom_) {
    last_chrom_.assign(chrom.data(), chrom.size());
    through_htslib = bcf_hdr_name2id(hdr_, last_chrom_.c_str()) < 0;
  }
  // ALT: after the fourth tab.
  const char* p = t1;
  for (int i = 0; i < 3 && p; ++i)
    p = static_cast<const char*>(std::memchr(p + 1, '\t', static_cast<std::size_t>(s + len - p - 1)));
  if (!p) return false;
  const char* alt_end = static_cast<const char*>(std::memchr(p + 1, '\t', static_cast<std::size_t>(s + len - p - 1)));
  if (!alt_end) alt_end = s + len;
  if (std::memchr(p + 1, ',', static_cast<std::size_t>(alt_end - p - 1))) through_htslib = true;
  if (through_htslib) last_chrom_.clear();
  return through_htslib;
}

line_source::line_read vcf_source::next_line(std::string& bytes, int* member) {
  *member = -1;
  started_ = true;
  if (done_) return line_read::stop;
  for (;;) {
    const int r = bcf_ ? read_record() : read_text_line(false);
    if (r < 0) return line_read::trouble;
    if (r == 0) {
      if (threads_ > 0 && eof_marker_missing_) return line_read::trouble;
      line_end_ = true;
      return line_read::stop;
    }
    if (bcf_) {
      if (rec_->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) return line_read::trouble;
      ++in_range_;
      if (rec_->n_allele > 2) {
        if (bcf_unpack(rec_, BCF_UN_STR) < 0 || rec_->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF))
          return line_read::trouble;
        ++skipped_;
        continue;
      }
      bcf_fixed f;
      f.pos = rec_->pos;
      f.rlen = rec_->rlen;
      f.record = records_;
      f.rid = rec_->rid;
      f.errcode = rec_->errcode;
      f.qual = rec_->qual;
      f.n_info = rec_->n_info;
      f.n_allele = rec_->n_allele;
      f.n_fmt = rec_->n_fmt;
      f.n_sample = rec_->n_sample;
      f.shared = rec_->shared.l;
      f.indiv = rec_->indiv.l;
      bytes.assign(reinterpret_cast<const char*>(&f), sizeof f);
      bytes.append(rec_->shared.s, rec_->shared.l);
      bytes.append(rec_->indiv.s, rec_->indiv.l);
      return line_read::line;
    }
    ++records_;
    const int t = settle_text_line();
    if (t < 0) return line_read::trouble;
    ++in_range_;
    if (t == 1) {
      ++skipped_;
      continue;
    }
    bytes.assign(view_, view_len_);
    bytes.push_back('\n');
    bytes.append(line_padding, '\0');
    return line_read::line;
  }
}

bool vcf_source::parse_line(const std::string& bytes, marker_data& m, parse_scratch* ps) const {
  std::unique_ptr<scratch> own;
  scratch* s = static_cast<scratch*>(ps);
  if (!s) s = (own = std::make_unique<scratch>()).get();
  if (!s->rec) return false;
  if (bcf_) return parse_bcf(bytes, m, *s);
  if (bytes.size() < line_padding + 1) return false;
  return parse_text(bytes.data(), bytes.size() - line_padding - 1, m, *s);
}

// A text line's first column; a BCF record's CHROM is its contig's index
// in the header, whose contigs the reading alone adds to.
std::string_view vcf_source::record_chromosome(const std::string& bytes) const {
  if (!bcf_) {
    const void* tab = std::memchr(bytes.data(), '\t', bytes.size());
    return tab ? std::string_view(bytes.data(), static_cast<std::size_t>(static_cast<const char*>(tab) - bytes.data()))
               : std::string_view();
  }
  bcf_fixed f;
  if (bytes.size() < sizeof f) return {};
  std::memcpy(&f, bytes.data(), sizeof f);
  if (f.rid < 0 || f.rid >= hdr_->n[BCF_DT_CTG]) return {};
  const char* name = bcf_hdr_id2name(hdr_, f.rid);
  return name ? std::string_view(name) : std::string_view();
}

bool vcf_source::parse_bcf(const std::string& bytes, marker_data& m, scratch& s) const {
  bcf_fixed f;
  if (bytes.size() < sizeof f) return false;
  std::memcpy(&f, bytes.data(), sizeof f);
  if (bytes.size() != sizeof f + f.shared + f.indiv) return false;
  bcf1_t* rec = s.rec;
  bcf_clear(rec);
  rec->rid = f.rid;
  rec->pos = f.pos;
  rec->rlen = f.rlen;
  rec->qual = f.qual;
  rec->n_info = f.n_info;
  rec->n_allele = f.n_allele;
  rec->n_fmt = f.n_fmt;
  rec->n_sample = f.n_sample;
  rec->errcode = f.errcode;
  if (ks_resize(&rec->shared, f.shared + 1) < 0 || ks_resize(&rec->indiv, f.indiv + 1) < 0) return false;
  std::memcpy(rec->shared.s, bytes.data() + sizeof f, f.shared);
  std::memcpy(rec->indiv.s, bytes.data() + sizeof f + f.shared, f.indiv);
  rec->shared.l = f.shared;
  rec->indiv.l = f.indiv;
  if (bcf_unpack(rec, BCF_UN_STR) < 0 || rec->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) return false;
  if (rec->n_allele > 2) return false;
  s.c.rec = rec;
  s.c.error = nullptr;
  s.c.record = f.record;
  return decode(s.c, m);
}

bool vcf_source::parse_text(const char* p, std::size_t len, marker_data& m, scratch& s) const {
  // The checks of parse_text_here: no NUL byte here; no empty column and
  // the header's columns in the parser.
  if (std::memchr(p, '\0', len) || parsed_columns_.size() != ids_.size()) return false;
  vcf_text_record& r = s.text;
  const std::string_view field = field_id_ < 0 ? std::string_view() : std::string_view(field_used());
  if (!parse_vcf_text_line(p, len, *tags_, field, parsed_columns_, r)) return false;
  if (r.n != bcf_hdr_nsamples(hdr_)) return false;
  // The five text fields, as set_text_fields makes them from htslib's record.
  const auto tc = std::to_chars(s.c.num, s.c.num + sizeof s.c.num, r.pos);
  const std::string_view pos(s.c.num, static_cast<std::size_t>(tc.ptr - s.c.num));
  m.id1.assign(r.chrom.data(), r.chrom.size());
  const std::string_view alt = r.n_allele > 1 ? r.alt : std::string_view(".");
  if (r.id != ".") {
    m.id2.assign(r.id.data(), r.id.size());
  } else {
    m.id2.assign(r.chrom.data(), r.chrom.size());
    m.id2 += ':';
    m.id2.append(pos.data(), pos.size());
    m.id2 += ':';
    m.id2.append(r.ref.data(), r.ref.size());
    m.id2 += ':';
    m.id2.append(alt.data(), alt.size());
  }
  m.pos.assign(pos.data(), pos.size());
  m.allele_a.assign(r.ref.data(), r.ref.size());
  m.allele_b.assign(alt.data(), alt.size());
  s.c.rec = nullptr;
  s.c.error = nullptr;
  return decode_samples(s.c, m, r.n, r.fw > 0 ? r.raw.data() : nullptr, r.fw, r.n_allele,
                        [&](const std::int32_t** gt) {
                          *gt = r.gt.data();
                          return r.gt_key >= 0 ? r.gw : 0;
                        });
}
