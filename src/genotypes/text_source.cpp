// Text genotype files through the common genotype-source interface.
#include "text_source.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "geno_errors.h"
#include "geno_open.h"
#include "prob_parse.h"

namespace {

inline bool is_space(char c) { return is_geno_space(c); }

}  // namespace

// Resets what belongs to one file but keeps the mapping from set_mapping, so reopen_after can
// start the same file again for the same individuals.
bool text_source::open(const std::string& path) {
  path_ = path;
  struct stat sb;
  // A path that cannot be examined counts as not regular, which makes next() keep the first bytes
  // for failure().
  regular_ = ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
  records_ = 0;
  failure_ = fault::none;
  member_ = damaged_ = -1;
  head_.clear();
  head_taken_ = false;
  if (!reader_.open(path)) {
    reader_.close();
    failure_ = fault::open;
    error_ = "cannot open genotype file";
    return false;
  }
  return true;
}

// Uses a reader of its own, so reader_ does not move. looked_ changes only when the text fields of
// a first record could be read; otherwise it keeps its earlier value.
void text_source::look_ahead(const std::string& path) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return;  // a pipe is read once
  geno_reader r;
  marker_data m;
  if (r.open(path) && r.read_fields(m, static_cast<std::size_t>(count_ < 0 ? 0 : count_)) == record_status::ok)
    looked_ = r.text_fields();
  r.close();
}

// dest[j] is the slot in the output arrays for the file's individual j, negative to drop it. {0,
// -1, 1} is in order: the flags become {1, 0, 1} and the reader fills the caller's arrays
// directly. {1, -1, 0} is not, so each triple goes through scratch_ and next() moves it to its
// slot. line_dest_ keeps the mapping in both cases, for parse_line.
void text_source::set_mapping(const std::vector<int>& dest) {
  count_ = static_cast<std::int64_t>(dest.size());
  line_dest_ = dest;
  in_order_ = true;
  int next = 0;
  for (int d : dest) {
    if (d < 0) continue;
    if (d != next) in_order_ = false;
    ++next;
  }
  if (in_order_) {
    flags_.assign(dest.size(), 0);
    for (std::size_t j = 0; j < dest.size(); ++j) flags_[j] = dest[j] >= 0;
    dest_.clear();
    scratch_ = marker_data();
  } else {
    // With every flag set the reader drops nothing, so position j in scratch_ is the file's
    // individual j, which the loop over dest_ in next() relies on.
    flags_.assign(dest.size(), 1);
    dest_ = dest;
    scratch_.p0.assign(dest.size(), 0);
    scratch_.p1.assign(dest.size(), 0);
    scratch_.p2.assign(dest.size(), 0);
  }
}

// Records the failure but leaves the reader open for settle_failure. An empty id2 means the line
// ended inside its text fields; settle_failure tells the two cases apart by it.
geno_source::result text_source::wrong_count(const std::string& id2) {
  open_after_failure_ = true;
  failure_ = fault::field_count;
  line_ = reader_.record_line();
  fields_ = reader_.line_fields();
  id2_ = id2;
  error_ = "line " + std::to_string(line_) + " does not hold exactly one record";
  return failed;
}

// The text fields always go into m; only the probabilities may take the way through scratch_.
// After most failures the reader stays open, and settle_failure must be called to close it and
// complete the message.
geno_source::result text_source::next(marker_data& m) {
  if (!regular_ && !head_taken_) {
    head_taken_ = true;
    gzstreambuf& b = reader_.buffer();
    // Has to come before read_fields, which moves past these bytes; failure() later looks at them
    // for a binary format.
    if (b.refill())  // fills the buffer, consumes nothing
      head_.assign(b.next(), std::min<std::size_t>(static_cast<std::size_t>(b.end() - b.next()), 24));
  }
  record_status rs = reader_.read_fields(m, flags_.size());
  if (rs == record_status::wrong_count) return wrong_count(std::string());
  if (rs != record_status::ok) {
    if (rs == record_status::end_of_file) {
      // The data can seem to end cleanly although zlib reported a failure earlier; close() tells,
      // and the end then becomes a failure.
      const bool closed_ok = reader_.close();
      if (closed_ok) return end;
      failure_ = fault::termination;
      why_ = reader_.failure();
      error_ = why_.empty() ? "unexpected termination" : why_;
      return failed;
    }
    // Data that fail: settle_failure decides whether to read on to the end
    // of their gzip member first.
    failure_ = fault::termination;
    open_after_failure_ = true;
    return failed;
  }
  // Counted before the probabilities are read, so a record that fails there is named by its own
  // number, starting from 1.
  ++records_;
  marker_data& into = in_order_ ? m : scratch_;
  rs = reader_.read_probabilities(into, flags_);
  if (rs == record_status::wrong_count) return wrong_count(m.id2);
  if (rs != record_status::ok) {
    failure_ = fault::probability;
    record_ = records_;
    id2_ = m.id2;
    open_after_failure_ = true;
    return failed;
  }
  member_ = reader_.member();
  if (!in_order_) {
    const std::size_t n = dest_.size();
    const int* d = dest_.data();
    const double* q0 = scratch_.p0.data();
    const double* q1 = scratch_.p1.data();
    const double* q2 = scratch_.p2.data();
    double* p0 = m.p0.data();
    double* p1 = m.p1.data();
    double* p2 = m.p2.data();
    // With dest_ {1, -1, 0}, triple 0 goes to slot 1, triple 1 is dropped and triple 2 goes to
    // slot 0.
    for (std::size_t j = 0; j < n; ++j) {
      const int k = d[j];
      if (k < 0) continue;
      p0[k] = q0[j];
      p1[k] = q1[j];
      p2[k] = q2[j];
    }
  }
  return record;
}

// Does nothing unless next() left the reader open after a failure, so a second call is harmless.
// The member must be checked before the reader is closed, and the reason is fetched last so that
// it covers damage found by that check.
void text_source::settle_failure(int mark_member, bool rows_since_mark) {
  if (!open_after_failure_) return;
  open_after_failure_ = false;
  // A record that cannot be read, or a line of the wrong length, may be
  // damaged data whose damage shows only at the member's checksum. When rows
  // came from that member, it is read to its end first and damage found there
  // is reported as such; otherwise nothing is to be taken back and the error
  // stands at once (a file for other individuals, or with a header line,
  // fails at its first record without inflating the whole file).
  if (rows_since_mark && mark_member == reader_.member()) {
    reader_.check_member();
    damaged_ = reader_.damaged_member();
    // In damaged data the field count means nothing, so the error becomes one of the data: in the
    // text fields when no id2 was read, otherwise in the probabilities.
    if (damaged_ >= 0 && failure_ == fault::field_count) {
      if (id2_.empty()) {
        failure_ = fault::termination;
      } else {
        failure_ = fault::probability;
        record_ = records_;
      }
    }
  }
  reader_.close();
  if (failure_ == fault::termination) {
    why_ = reader_.failure();
    error_ = why_.empty() ? "unexpected termination" : why_;
  } else if (failure_ == fault::probability) {
    why_ = reader_.failure();
    error_ = "unexpected failure part way through line " + std::to_string(record_);
  }
}

error_class text_source::error_kind() const {
  switch (failure_) {
    case fault::open:
      return error_class::cannot_open;
    case fault::field_count:
      return error_class::inconsistent;
    default:
      return error_class::malformed;
  }
}

error_record text_source::failure(const std::string& name, const std::string& removed) const {
  error_record e = text_failure(name, removed);
  if (failure_ != fault::open) {
    if (const char* kind =
            binary_format_at_start(reinterpret_cast<const unsigned char*>(head_.data()), head_.size()))
      e.add("[ " + name + " ] holds a " + kind +
            " file, read as .gen text because it is not a regular file: give BGEN, VCF and BCF files by "
            "name, not through a pipe");
  }
  return e;
}

error_record text_source::text_failure(const std::string& name, const std::string& removed) const {
  switch (failure_) {
    case fault::open:
      return cannot_open_genotype(name);
    case fault::termination:
      return unexpected_termination(name, why_, removed);
    case fault::field_count:
      // fields_ counts the whole line while 3 * count_ covers the probabilities alone, so the
      // number of text fields is passed too: two individuals and five text fields make 11.
      return wrong_field_count(name, line_, id2_, fields_, 3 * count_,
                               counted_by_sample_file_ ? "individuals of the sample file"
                                                       : "data lines of the phenotype file",
                               reader_.text_fields());
    case fault::probability:
    default:
      return bad_probability(name, record_, id2_, why_, removed);
  }
}

// Hands over a line unparsed, for parse_line. Blank lines are passed over by start_line, and bytes
// is reused from call to call.
line_source::line_read text_source::next_line(std::string& bytes, int* member) {
  const int r = reader_.start_line();
  // Blocks that were inflated on threads up to trouble: the file is read
  // again from here.
  if (r != 1) return reader_.buffer().handed_over() ? line_read::trouble : line_read::stop;
  gzstreambuf& b = reader_.buffer();
  bytes.clear();
  for (;;) {
    const char* p = b.next();
    const char* e = b.end();
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(e - p));
    if (nl != nullptr) {
      const char* q = static_cast<const char*>(nl);
      bytes.append(p, q);
      // The line end is consumed here, out of skip_space's sight, so it must be counted by hand to
      // keep line numbers right.
      b.skip_to(q + 1);
      reader_.count_line();
      break;
    }
    bytes.append(p, e);
    b.skip_to(e);
    if (bytes.size() > line_limit) return line_read::trouble;
    // The end of the data ends the line, as it does for next().
    if (!b.refill()) {
      if (b.failed()) return line_read::trouble;
      break;
    }
  }
  // Both ways out of the loop lack the '\n', so one is added even to a last line without it.
  // line_layout and parse_line find it by stepping back over the padding, and their token loops
  // rely on it to stop.
  bytes.push_back('\n');
  bytes.append(line_padding, '\0');
  // Must run before records_ goes up: only the first record since open() sets the layout by which
  // parse_line splits lines.
  if (records_ == 0) text_fields_ = line_layout(bytes);
  ++records_;
  member_ = *member = b.member();
  return line_read::line;
}

// The layout of a file whose first record is the line `bytes` (as next_line
// leaves it), by the reader's rule: its field count and fourth field.
int text_source::line_layout(const std::string& bytes) const {
  const char* p = bytes.data();
  const char* const end = p + bytes.size() - line_padding - 1;
  std::int64_t fields = 0;
  std::string_view fourth;
  for (;;) {
    while (p < end && is_space(*p)) ++p;
    if (p == end) break;
    const char* t = p;
    while (!is_space(*p)) ++p;
    if (++fields == 4) fourth = std::string_view(t, static_cast<std::size_t>(p - t));
  }
  // For two individuals, 12 fields with a fourth of "1500" give 6, and 11 fields give 5. With
  // fewer than four fields fourth stays empty, which also gives 5.
  return geno_reader::layout(fields, line_dest_.size(), fourth);
}

// The result points into bytes and lasts only as long as they are unchanged. Stopping at the '\n'
// keeps a blank line from yielding the padding as a token.
std::string_view text_source::record_chromosome(const std::string& bytes) const {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end && is_space(*p) && *p != '\n') ++p;
  const char* t = p;
  while (p < end && !is_space(*p)) ++p;
  return std::string_view(t, static_cast<std::size_t>(p - t));
}

// Works on bytes alone and changes no member, so false carries no reason. By then m may be partly
// overwritten.
bool text_source::parse_line(const std::string& bytes, marker_data& m, parse_scratch*) const {
  const char* p = bytes.data();
  const char* const end = p + bytes.size() - line_padding - 1;  // at the '\n'
  constexpr std::size_t longest = geno_reader::max_token_bytes;
  // The id field of a six-field line is passed over.
  std::string* five[5] = {&m.id1, &m.id2, &m.pos, &m.allele_a, &m.allele_b};
  std::string* six[6] = {&m.id1, nullptr, &m.id2, &m.pos, &m.allele_a, &m.allele_b};
  std::string* const* fields = text_fields_ == 6 ? six : five;
  for (int i = 0; i < text_fields_; ++i) {
    while (p < end && is_space(*p)) ++p;
    if (p == end) return false;
    const char* t = p;
    while (!is_space(*p)) ++p;  // the '\n' stops it
    if (static_cast<std::size_t>(p - t) > longest) return false;
    if (fields[i]) fields[i]->assign(t, static_cast<std::size_t>(p - t));
  }
  const std::size_t n = line_dest_.size();
  const int* d = line_dest_.data();
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  // Tries the cheapest conversion first and moves p only past a number that whitespace follows. If
  // "0.25" is taken as a short form, len is 4 and p[4] must be whitespace; "0.25x" falls through
  // and is judged as a whole token.
  auto number = [&](double* x) -> bool {
    while (p < end && is_space(*p)) ++p;
    if (p == end) return false;
    const int len = parse_prob_short(p, x);
    if (len != 0 && is_space(p[len])) {
      p += len;
      return true;
    }
    const char* q = parse_prob_prefix(p, x);
    if (q != nullptr && is_space(*q)) {
      if (*x < 0) return false;
      p = q;
      return true;
    }
    const char* t = p;
    while (!is_space(*p)) ++p;
    const std::string_view tok(t, static_cast<std::size_t>(p - t));
    return tok.size() <= longest && parse_prob_token(tok, x) && !is_negative_number(tok, *x);
  };
  for (std::size_t j = 0; j < n; ++j) {
    double v0, v1, v2;
    // Dropped individuals are converted too, so an unreadable number fails the line whoever it
    // belongs to, as in next().
    if (!number(&v0) || !number(&v1) || !number(&v2)) return false;
    const int k = d[j];
    if (k < 0) continue;
    p0[k] = v0;
    p1[k] = v1;
    p2[k] = v2;
  }
  while (p < end && is_space(*p)) ++p;
  // Anything left before the '\n' is a surplus field and fails the line.
  return p == end;
}

// Gets back to a position by reading the file again from its start. On success records_ equals
// records and the following read gives the record after them. scratch is overwritten each time and
// needs the same room as the m of next().
bool text_source::reopen_after(std::int64_t records, marker_data& scratch) {
  reader_.close();
  open_after_failure_ = false;
  if (!open(path_)) return false;
  for (std::int64_t i = 0; i < records; ++i)
    if (next(scratch) != record) return false;
  return true;
}
