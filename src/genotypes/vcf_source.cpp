#include "vcf_source.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the VCF/BCF reader takes htslib's record values as little-endian floats"
#endif

namespace {

constexpr std::size_t read_chunk = 1 << 17;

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
  if (idx_) hts_idx_destroy(idx_);
  if (tbx_) tbx_destroy(tbx_);
  if (rec_) bcf_destroy(rec_);
  if (hdr_) bcf_hdr_destroy(hdr_);
  if (fp_) hts_close(fp_);
  if (line_) {
    ks_free(line_);
    delete line_;
  }
  std::free(gt_);
  idx_ = nullptr;
  tbx_ = nullptr;
  rec_ = nullptr;
  hdr_ = nullptr;
  fp_ = nullptr;
  line_ = nullptr;
  gt_ = nullptr;
  gt_n_ = 0;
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

// "marker N at CHROM:POS" for messages about the current record.
std::string vcf_source::where() const {
  std::string w = "marker ";
  if (queries_.empty()) w += std::to_string(records_) + " ";
  w += "at ";
  w += bcf_hdr_id2name(hdr_, rec_->rid);
  w += ":" + std::to_string(rec_->pos + 1);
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
  for (int k = 0; k < nsub; ++k) {
    auto it = file_index.find(hdr_->samples[k]);
    if (it != file_index.end()) sub_dest_[static_cast<std::size_t>(k)] = dest[static_cast<std::size_t>(it->second)];
  }
}

bool vcf_source::set_ranges(const std::vector<genome_range>& ranges) {
  if (!hdr_ || started_) return fail("ranges are set after open() and before the first marker");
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
int vcf_source::read_text_line() {
  for (;;) {
    char* s = buf_.data() + buf_pos_;
    if (buf_len_ > buf_pos_) {
      char* nl = static_cast<char*>(std::memchr(s, '\n', buf_len_ - buf_pos_));
      if (nl) {
        std::size_t len = static_cast<std::size_t>(nl - s);
        buf_pos_ += len + 1;
        if (len > 0 && s[len - 1] == '\r') --len;
        line_->l = 0;
        if (kputsn(s, len, line_) < 0) {
          error_ = "out of memory";
          return -1;
        }
        return 1;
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
    const std::size_t room = buf_.size() - buf_len_;
    ssize_t got;
    if (fp_->is_bgzf) {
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
  const unsigned char* t = reinterpret_cast<const unsigned char*>(line_->s);
  const std::size_t len = line_->l;
  std::size_t tabs = 0;
  unsigned empty = len == 0 || t[0] == '\t' || t[len - 1] == '\t';
  for (std::size_t i = 0; i + 1 < len; ++i) {
    const unsigned tab = t[i] == '\t';
    tabs += tab;
    empty |= tab & (t[i + 1] == '\t');
  }
  if (len > 0) tabs += t[len - 1] == '\t';
  if (empty) {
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
  for (;;) {
    const int r = read_record();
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
    if (!decode(m)) return fail_record(error_);
    return record;
  }
}

// CHROM, ID (CHROM:POS:REF:ALT when there is none), POS and the first two
// alleles as the five text fields.
void vcf_source::set_text_fields(marker_data& m) {
  const char* chrom = bcf_hdr_id2name(hdr_, rec_->rid);
  const char* ref = rec_->n_allele > 0 ? rec_->d.allele[0] : ".";
  const char* alt = rec_->n_allele > 1 ? rec_->d.allele[1] : ".";
  const int plen = std::snprintf(num_, sizeof num_, "%lld", static_cast<long long>(rec_->pos + 1));
  m.id1.assign(chrom);
  if (rec_->d.id && rec_->d.id[0] && std::strcmp(rec_->d.id, ".") != 0) {
    m.id2.assign(rec_->d.id);
  } else {
    m.id2.assign(chrom);
    m.id2 += ':';
    m.id2.append(num_, static_cast<std::size_t>(plen));
    m.id2 += ':';
    m.id2 += ref;
    m.id2 += ':';
    m.id2 += alt;
  }
  m.pos.assign(num_, static_cast<std::size_t>(plen));
  m.allele_a.assign(ref);
  m.allele_b.assign(alt);
}

// The field's values straight from the record (BCF layout: little-endian
// floats, *fw per sample, padded with the vector-end value), so that they
// are not copied once more; *raw stays null when the record has none.
bool vcf_source::field_values(int n, const std::uint8_t** raw, int* fw) {
  if (field_id_ < 0) return true;
  if (bcf_unpack(rec_, BCF_UN_FMT) < 0) return fail(where() + " is damaged");
  const bcf_fmt_t* fmt = bcf_get_fmt_id(rec_, field_id_);
  if (fmt && fmt->n > 0) {
    if (fmt->type != BCF_BT_FLOAT || fmt->size != 4 * fmt->n ||
        fmt->p_len < static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(fmt->size))
      return fail(where() + ": " + field_used() + " is not stored as Float values");
    *raw = fmt->p;
    *fw = fmt->n;
  }
  return true;
}

// GT of the record into gt_: the values per sample, 0 when the record has
// none; -1 when GT cannot be read (the error set).
int vcf_source::load_gt(int n) {
  // htslib ends the process on a GT stored other than as integers (a header
  // declaring it otherwise): looked at first.
  if (bcf_unpack(rec_, BCF_UN_FMT) < 0) return fail(where() + " is damaged") ? 0 : -1;
  const int gt_id = bcf_hdr_id2int(hdr_, BCF_DT_ID, "GT");
  const bcf_fmt_t* gf = gt_id >= 0 ? bcf_get_fmt_id(rec_, gt_id) : nullptr;
  if (!gf) return 0;
  if (gf->type != BCF_BT_INT8 && gf->type != BCF_BT_INT16 && gf->type != BCF_BT_INT32)
    return fail(where() + ": GT is not stored as genotype calls") ? 0 : -1;
  const int ngt = bcf_get_genotypes(hdr_, rec_, &gt_, &gt_n_);
  if (ngt >= 0) {
    if (ngt % n != 0)
      return fail(where() + ": GT has " + std::to_string(ngt) + " values for " + std::to_string(n) + " samples") ? 0
                                                                                                                 : -1;
    return ngt / n;
  }
  if (ngt == -1 || ngt == -3) return 0;
  return fail(where() + ": GT cannot be read") ? 0 : -1;
}

// Sample k's GT (gw values per sample): its ploidy (0 when absent) and the
// number of ALT alleles when called. This and the two triple functions run
// once per sample: they are inlined into decode's loop.
inline __attribute__((always_inline)) bool vcf_source::sample_call(int k, int gw, gt_call* g) {
  g->ploidy = 0;
  g->alt_count = 0;
  g->called = true;
  if (gw > 0) {
    const std::int32_t* v = gt_ + static_cast<std::ptrdiff_t>(k) * gw;
    int& ploidy = g->ploidy;
    for (; ploidy < gw && v[ploidy] != bcf_int32_vector_end; ++ploidy) {
      if (bcf_gt_is_missing(v[ploidy])) {
        g->called = false;
        continue;
      }
      const int a = bcf_gt_allele(v[ploidy]);
      if (a < 0 || a >= std::max<int>(rec_->n_allele, 1))
        return fail(where() + ", sample " + ids_of(k) + ": GT names allele " + std::to_string(a) +
                    " of a record with " + std::to_string(rec_->n_allele) + " alleles");
      g->alt_count += a > 0;
    }
    if (ploidy > 2)
      return fail(where() + ", sample " + ids_of(k) + ": ploidy " + std::to_string(ploidy) +
                  " (only haploid and diploid calls can be read)");
  }
  if (g->ploidy == 0) g->called = false;
  return true;
}

namespace {

bool in01(float x) { return x >= 0 && x <= 1; }

}  // namespace

// Sample k's triple at place d from its c GP values (c > 0, none missing).
inline __attribute__((always_inline)) bool vcf_source::triple_from_gp(int k, std::size_t d, const float* v, int c, const gt_call& g, marker_data& m) {
  if (c > 3)
    return fail(where() + ", sample " + ids_of(k) + ": GP has " + std::to_string(c) +
                " values (3, or 2 on a haploid call)");
  for (int j = 0; j < c; ++j) {
    if (in01(v[j])) continue;
    std::string vals;
    for (int i = 0; i < c; ++i) vals += (i ? "," : "") + fmt_value(v[i]);
    if (looks_phred(v, c))
      return fail(where() + ", sample " + ids_of(k) + ": GP " + vals +
                  " look phred-scaled; GP must hold probabilities in [0, 1]");
    return fail(where() + ", sample " + ids_of(k) + ": GP value " + fmt_value(v[j]) +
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
    return fail(where() + ", sample " + ids_of(k) + ": GP has two values on a diploid call");
  } else if (rec_->n_allele < 2) {
    // A record without ALT allele: its one genotype.
    m.p0[d] = v[0];
    m.p1[d] = 0;
    m.p2[d] = 0;
  } else {
    return fail(where() + ", sample " + ids_of(k) + ": GP has 1 value (3, or 2 on a haploid call)");
  }
  return true;
}

// Sample k's triple at place d from its c DS values (c > 0, none missing):
// the dosage spread over the two nearest genotypes.
inline __attribute__((always_inline)) bool vcf_source::triple_from_ds(int k, std::size_t d, const float* v, int c, const gt_call& g, marker_data& m) {
  if (c != 1)
    return fail(where() + ", sample " + ids_of(k) + ": DS has " + std::to_string(c) + " values (1 expected)");
  const double x = v[0];
  if (g.ploidy == 1) {
    if (!(x >= 0 && x <= 1))
      return fail(where() + ", sample " + ids_of(k) + ": DS " + fmt_value(x) +
                  (x > 1 ? " is above 1 on a haploid call" : " is not a dosage in [0, 1] on a haploid call"));
    m.p0[d] = 1 - x;
    m.p1[d] = 0;
    m.p2[d] = x;
  } else {
    if (!(x >= 0 && x <= 2))
      return fail(where() + ", sample " + ids_of(k) + ": DS " + fmt_value(x) +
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

bool vcf_source::decode(marker_data& m) {
  set_text_fields(m);
  const int n = bcf_hdr_nsamples(hdr_);
  if (n == 0) return true;
  const std::uint8_t* raw = nullptr;
  int width = 0;
  if (!field_values(n, &raw, &width)) return false;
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
  if (!use_gp_ && (gw = load_gt(n)) < 0) return false;

  for (int k = 0; k < n; ++k) {
    const int dest = sub_dest_[static_cast<std::size_t>(k)];
    if (dest < 0) continue;
    const std::size_t d = static_cast<std::size_t>(dest);
    // The common case: three probabilities (missing and vector-end values are
    // NaNs and fail the comparisons).
    if (use_gp_ && fw == 3) {
      const float a = value(k, 0), b = value(k, 1), c = value(k, 2);
      if (in01(a) && in01(b) && in01(c)) {
        m.p0[d] = a;
        m.p1[d] = b;
        m.p2[d] = c;
        continue;
      }
    }
    if (gw < 0 && (gw = load_gt(n)) < 0) return false;
    gt_call g;
    if (!sample_call(k, gw, &g)) return false;

    // The field's values: c of them before the padding; the first three kept.
    float v[3] = {0, 0, 0};
    int c = 0;
    bool missing = false;
    for (; c < fw; ++c) {
      const float x = value(k, c);
      if (bcf_float_is_vector_end(x)) break;
      missing |= bcf_float_is_missing(x) != 0;
      if (c < 3) v[c] = x;
    }
    if (c > 0 && !missing) {
      if (!(use_gp_ ? triple_from_gp(k, d, v, c, g, m) : triple_from_ds(k, d, v, c, g, m))) return false;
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

const char* vcf_source::ids_of(int k) const { return hdr_->samples[k]; }
