// The text genotype record reader: tokens straight from the stream buffer's
// memory, probabilities converted in place.
#include "text_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prob_parse.h"

namespace {

inline bool is_space(char c) { return is_geno_space(c); }

}  // namespace

bool is_negative_number(std::string_view tok, double v) {
  if (v < 0) return true;
  if (!std::signbit(v)) return false;
  // Negative zero: "-0" and "-0.000" are zero; "-1e-400" is a negative number
  // too small for a double.
  for (char c : tok) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

bool parse_probability(std::string_view tok, double* v) {
  double x;
  if (!parse_prob_token(tok, &x) || is_negative_number(tok, x)) return false;
  *v = x;
  return true;
}

geno_reader::geno_reader() { scratch_.reserve(256); }

bool geno_reader::open(const std::string& name) {
  too_long_ = false;
  detail_.clear();
  text_fields_ = 5;
  first_ = true;
  first_pending_ = false;
  line_ = 1;
  record_line_ = 0;
  line_fields_ = 0;
  in_.clear();
  in_.open(name.c_str(), std::ios::in);
  return in_.good();
}

// Data that failed (damaged or cut short) come before what a token held: in
// damaged data an unreadable token is what the damage left.
std::string geno_reader::failure() {
  if (too_long_) return "a field is longer than 1048576 bytes (not a genotype text file?)";
  if (in_.rdbuf()->failed() || detail_.empty()) return in_.rdbuf()->failure();
  return detail_;
}

namespace {

// A token as a message shows it: at most 40 bytes.
std::string shown_token(std::string_view tok) {
  constexpr std::size_t most = 40;
  return tok.size() <= most ? std::string(tok) : std::string(tok.substr(0, most)) + "...";
}

bool whole_number(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void geno_reader::note_negative(std::string_view tok) {
  detail_ = "probability [ " + shown_token(tok) + " ] is negative";
}

void geno_reader::note_not_a_number(std::string_view tok) { detail_ = "[ " + shown_token(tok) + " ] is not a number"; }

int geno_reader::layout(std::int64_t fields, std::size_t triples, std::string_view fourth) {
  return fields == 6 + 3 * static_cast<std::int64_t>(triples) && whole_number(fourth) ? 6 : 5;
}

bool geno_reader::close() {
  in_.close();
  bool ok = !in_.bad();
  in_.clear();
  return ok;
}

int geno_reader::skip_space(bool lines) {
  gzstreambuf& b = *in_.rdbuf();
  for (;;) {
    const char* p = b.next();
    const char* e = b.end();
    while (p < e && is_space(*p)) {
      if (*p == '\n') {
        if (!lines) {
          b.skip_to(p);
          return 2;
        }
        ++line_;
      }
      ++p;
    }
    b.skip_to(p);
    if (p < e) return 1;
    if (!b.refill()) return b.failed() ? -1 : 0;
  }
}

int geno_reader::take_token(std::string_view* tok) {
  gzstreambuf& b = *in_.rdbuf();
  const char* s = b.next();
  const char* e = b.end();
  const char* p = s;
  while (p < e && !is_space(*p)) ++p;
  if (p < e) {
    *tok = std::string_view(s, static_cast<size_t>(p - s));
    b.skip_to(p);
    return 1;
  }
  // The token runs into the next refill: gather it in the scratch space.
  scratch_.assign(s, p);
  b.skip_to(p);
  for (;;) {
    if (!b.refill()) {
      if (b.failed()) return -1;
      break;
    }
    s = b.next();
    e = b.end();
    p = s;
    while (p < e && !is_space(*p)) ++p;
    if (scratch_.size() + static_cast<size_t>(p - s) > max_token_bytes) {
      // Keep memory bounded: no genotype field comes near this length.
      too_long_ = true;
      return -2;
    }
    scratch_.append(s, p);
    b.skip_to(p);
    if (p < e) break;
  }
  *tok = scratch_;
  return 1;
}

int geno_reader::next_token(std::string_view* tok) {
  const int r = skip_space(true);
  return r == 1 ? take_token(tok) : r;
}

record_status geno_reader::read_fields(marker_data& m, std::size_t triples) {
  int r = skip_space(true);
  if (r == 0) return record_status::end_of_file;
  if (r < 0) return record_status::unexpected_end;
  record_line_ = line_;
  if (first_) return read_first(m, triples);
  std::string* five[5] = {&m.id1, &m.id2, &m.pos, &m.allele_a, &m.allele_b};
  std::string* six[6] = {&m.id1, &skip_, &m.id2, &m.pos, &m.allele_a, &m.allele_b};
  std::string* const* fields = text_fields_ == 6 ? six : five;
  for (int i = 0; i < text_fields_; ++i) {
    if (i > 0) {
      r = skip_space(false);
      if (r == 0 || r == 2) {
        line_fields_ = i;
        return record_status::wrong_count;
      }
      if (r < 0) return record_status::unexpected_end;
    }
    std::string_view t;
    if (take_token(&t) != 1) return record_status::unexpected_end;
    fields[i]->assign(t.data(), t.size());
  }
  return record_status::ok;
}

// The whole first line, token by token, so that its field count tells the
// layout. The outcome is the one the record-at-a-time reading below finds on
// a line of that layout: the numbers in order up to the first that is
// unreadable or negative, or to a failure of the data (bad_probability), or
// to the end of the line (wrong_count); then the line must end (wrong_count,
// counting the fields). A failure of the data inside the text fields is
// unexpected_end; one right after a complete line is found by the next
// record.
record_status geno_reader::read_first(marker_data& m, std::size_t triples) {
  first_ = false;
  const std::int64_t kept = 6 + 3 * static_cast<std::int64_t>(triples);  // numbers worth keeping end here
  std::string head[6];
  first_values_.clear();
  first_values_.reserve(static_cast<std::size_t>(kept - 5));
  std::int64_t count = 0;          // fields of the line
  std::int64_t bad[2] = {-1, -1};  // field 6 when it is no number; the first such field after it
  std::string bad_tok[2];
  bool negative[2] = {false, false};
  int fail = 0;                 // -1: the data failed, -2: a field too long
  bool in_field = false;        // the failure came inside a field, not between two
  for (;;) {
    if (count > 0) {
      const int r = skip_space(false);
      if (r == 2) {
        gzstreambuf& b = *in_.rdbuf();
        b.skip_to(b.next() + 1);
        ++line_;
        break;
      }
      if (r == 0) break;
      if (r < 0) {
        fail = -1;
        break;
      }
    }
    std::string_view t;
    const int k = take_token(&t);
    if (k != 1) {
      fail = k;
      in_field = true;
      break;
    }
    if (count < 6) head[count].assign(t.data(), t.size());
    if (count >= 5 && count < kept) {
      double x = 0;
      const bool number = parse_prob_token(t, &x) && !is_negative_number(t, x);
      first_values_.push_back(number ? x : 0.0);
      const int at = count == 5 ? 0 : 1;
      if (!number && bad[at] < 0) {
        bad[at] = count;
        bad_tok[at].assign(t.data(), t.size());
        negative[at] = parse_prob_token(t, &x);
      }
    }
    ++count;
  }
  if (count < 5) {
    if (fail != 0) return record_status::unexpected_end;
    line_fields_ = count;
    return record_status::wrong_count;
  }
  text_fields_ = layout(count, triples, head[3]);
  const int text = text_fields_;
  if (text == 6) {
    m.id1.swap(head[0]);
    m.id2.swap(head[2]);
    m.pos.swap(head[3]);
    m.allele_a.swap(head[4]);
    m.allele_b.swap(head[5]);
  } else {
    m.id1.swap(head[0]);
    m.id2.swap(head[1]);
    m.pos.swap(head[2]);
    m.allele_a.swap(head[3]);
    m.allele_b.swap(head[4]);
  }
  const std::int64_t needed = text + 3 * static_cast<std::int64_t>(triples);
  // The first field read as a number that is none, and where the numbers stop.
  const int b = text == 5 && bad[0] >= 0 ? 0 : 1;
  first_pending_ = true;
  if (bad[b] >= 0 && bad[b] < needed) {
    if (negative[b])
      note_negative(bad_tok[b]);
    else
      note_not_a_number(bad_tok[b]);
    first_status_ = record_status::bad_probability;
  } else if (count < needed) {
    if (fail != 0) {
      first_status_ = record_status::bad_probability;
    } else {
      line_fields_ = count;
      first_status_ = record_status::wrong_count;
    }
  } else if (count > needed || in_field) {
    line_fields_ = count + (fail == -2 ? 1 : 0);
    first_status_ = record_status::wrong_count;
  } else {
    first_status_ = record_status::ok;
  }
  if (first_status_ != record_status::ok) std::vector<double>().swap(first_values_);
  return record_status::ok;
}

record_status geno_reader::end_line(std::int64_t fields_read) {
  gzstreambuf& b = *in_.rdbuf();
  const int r = skip_space(false);
  if (r == 2) {
    b.skip_to(b.next() + 1);
    ++line_;
    return record_status::ok;
  }
  // The end of the data ends the line; a failure there is reported by the
  // next read_fields.
  if (r <= 0) return record_status::ok;
  // More fields: count them for the message.
  std::int64_t n = fields_read;
  std::string_view t;
  for (;;) {
    const int k = take_token(&t);
    if (k != -1) ++n;
    if (k != 1 || skip_space(false) != 1) break;
  }
  line_fields_ = n;
  return record_status::wrong_count;
}

namespace {

// Bit i of the result is set when byte i of the 64 bytes at p is whitespace
// (' ', '\t', '\n', '\v', '\f', '\r'), bit i of *nl when it is '\n'.
inline std::uint64_t space_bits(const char* p, std::uint64_t* nl) {
#if defined(__SSE2__)
  const __m128i nine = _mm_set1_epi8(9), four = _mm_set1_epi8(4), blank = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  std::uint64_t m = 0, n = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i t = _mm_sub_epi8(c, nine);
    __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(t, four), t);  // 9..13
    __m128i sp = _mm_or_si128(ctl, _mm_cmpeq_epi8(c, blank));
    m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(sp))) << (16 * i);
    n |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, newline))))
         << (16 * i);
  }
  *nl = n;
  return m;
#else
  std::uint64_t m = 0, n = 0;
  for (int i = 0; i < 64; ++i) {
    m |= static_cast<std::uint64_t>(is_space(p[i])) << i;
    n |= static_cast<std::uint64_t>(p[i] == '\n') << i;
  }
  *nl = n;
  return m;
#endif
}

// Reads the probabilities of one record straight from the stream buffer.
// Token starts come 64 bytes at a time from a whitespace bit mask, so finding
// the next number does not wait for the conversion of the one before it, and
// numbers of the common short forms are converted in place. Anything else (a
// long or unusual number, a token running past the buffered data, a
// malformed token) goes through next_token and parse_probability as a whole.
// A second mask marks the line ends: a record's numbers all lie on its line,
// so the token starts after a line end are dropped from the mask at once,
// and running out of token starts there ends the reading.
class prob_cursor {
 public:
  enum stop { none, unreadable, line_end, negative, not_a_number };

  prob_cursor(geno_reader& r, gzstreambuf& b) : r_(r), b_(b) { restart(); }

  // The next probability; false when it is missing, unreadable or negative,
  // or the line ends first (why() tells which).
  bool next(double* x) {
    while (starts_ == 0)
      if (!advance()) return false;
    const char* t = base_ + __builtin_ctzll(starts_);
    starts_ &= starts_ - 1;
    const int len = parse_prob_short(t, x);
    // The NUL after the buffered data is no whitespace: a number running up
    // to the end of the data is not taken here.
    if (len != 0 && is_space(t[len])) {
      last_ = t + len;
      return true;
    }
    return next_slow(t, x);
  }

  // Leaves the stream just after the last number read.
  void finish() { b_.skip_to(last_); }

  stop why() const { return why_; }
  // The negative token (why() == negative), or the one that is no number
  // (not_a_number), valid until the stream moves.
  std::string_view negative_token() const { return neg_; }

 private:
  bool stop_at(stop s) {
    why_ = s;
    return false;
  }
  void restart() {
    base_ = last_ = b_.next();
    e_ = b_.end();
    carry_ = 1;  // the stream stands after whitespace or at a refill
    line_ended_ = false;
    load();
  }
  void load() {
    std::uint64_t nl;
    const std::uint64_t ws = space_bits(base_, &nl);
    starts_ = ~ws & ((ws << 1) | carry_);
    carry_ = ws >> 63;
    const std::ptrdiff_t left = e_ - base_;
    if (left < 64) starts_ &= (std::uint64_t(1) << left) - 1;
    // Only the tokens before the first line end belong to this record; the
    // numbers taken from the block are all before it.
    if (nl != 0) {
      starts_ &= (nl & (0 - nl)) - 1;
      line_ended_ = true;
    }
  }
  bool advance() {
    if (line_ended_) return stop_at(line_end);
    base_ += 64;
    if (base_ >= e_) {
      // Everything buffered is consumed: only whitespace was left.
      b_.skip_to(e_);
      if (!b_.refill()) return stop_at(b_.failed() ? unreadable : line_end);
      base_ = b_.next();
      e_ = b_.end();
      carry_ = 1;
    }
    load();
    return true;
  }
  __attribute__((noinline)) bool next_slow(const char* t, double* x) {
    const char* q = parse_prob_prefix(t, x);
    if (q != nullptr && is_space(*q)) {
      if (*x < 0) {
        neg_ = std::string_view(t, static_cast<size_t>(q - t));
        return stop_at(negative);
      }
      last_ = q;
      return true;
    }
    // The whole token, gathered across a refill when it reaches the end of
    // the buffered data, judged as a whole; then start over after it.
    b_.skip_to(t);
    std::string_view tok;
    if (r_.next_token(&tok) != 1) return stop_at(unreadable);
    if (!parse_prob_token(tok, x)) {
      neg_ = tok;
      return stop_at(not_a_number);
    }
    if (is_negative_number(tok, *x)) {
      neg_ = tok;
      return stop_at(negative);
    }
    restart();
    return true;
  }

  geno_reader& r_;
  gzstreambuf& b_;
  const char* base_ = nullptr;  // block of 64 bytes whose token starts are in starts_
  const char* e_ = nullptr;     // end of the buffered data
  const char* last_ = nullptr;  // end of the last number read
  std::uint64_t starts_ = 0, carry_ = 1;
  bool line_ended_ = false;     // a line end lies after the token starts left
  stop why_ = none;
  std::string_view neg_;
};

}  // namespace

record_status geno_reader::read_probabilities(marker_data& m, const std::vector<char>& include) {
  static_assert(gzstreambuf::tail_size >= 64, "the mask reads 64 bytes past any position");
  if (first_pending_) {
    first_pending_ = false;
    if (first_status_ != record_status::ok) return first_status_;
    const double* v = first_values_.data() + (text_fields_ - 5);
    std::size_t k = 0;
    for (std::size_t i = 0; i < include.size(); ++i) {
      if (!include[i]) continue;
      m.p0[k] = v[3 * i];
      m.p1[k] = v[3 * i + 1];
      m.p2[k] = v[3 * i + 2];
      ++k;
    }
    std::vector<double>().swap(first_values_);
    return record_status::ok;
  }
  prob_cursor c(*this, *in_.rdbuf());
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  const size_t n = include.size();
  size_t i = 0;  // triples read
  int j = 0;     // numbers read of the triple that stopped
  if (std::find(include.begin(), include.end(), 0) == include.end()) {
    for (; i < n; ++i) {
      j = 0;
      if (!c.next(p0 + i) || (j = 1, !c.next(p1 + i)) || (j = 2, !c.next(p2 + i))) break;
    }
  } else {
    size_t k = 0;
    for (; i < n; ++i) {
      double v0, v1, v2;
      j = 0;
      if (!c.next(&v0) || (j = 1, !c.next(&v1)) || (j = 2, !c.next(&v2))) break;
      if (include[i]) {
        p0[k] = v0;
        p1[k] = v1;
        p2[k] = v2;
        ++k;
      }
    }
  }
  if (i < n) {
    if (c.why() == prob_cursor::line_end) {
      line_fields_ = text_fields_ + 3 * static_cast<std::int64_t>(i) + j;
      return record_status::wrong_count;
    }
    if (c.why() == prob_cursor::negative) note_negative(c.negative_token());
    if (c.why() == prob_cursor::not_a_number) note_not_a_number(c.negative_token());
    return record_status::bad_probability;
  }
  c.finish();
  return end_line(text_fields_ + 3 * static_cast<std::int64_t>(n));
}
