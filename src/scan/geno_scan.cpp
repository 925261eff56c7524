// Genotype file scan: inclusion list, record reader, the single-marker scan
// loop, progress and totals.
#include "geno_scan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bounded_read.h"
#include "geno_range.h"
#include "exit_status.h"
#include "phases.h"
#include "prob_parse.h"
#include "results_writer.h"
#include "rmath.h"

namespace {

inline bool is_space(char c) { return is_geno_space(c); }

std::string number_text(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

void out_line(const std::string& s) {
  std::cout << s << '\n';
  std::cout.flush();
}

bool is_directory(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_directory(name, ec);
}

double clock_seconds(long reading) { return static_cast<double>(reading) / 1000000.0; }

}  // namespace

// ---------------------------------------------------------------- messages

void error_block(std::initializer_list<std::string_view> lines) {
  std::cout.flush();
  std::string s = "!\n";
  for (std::string_view l : lines) {
    s.append(l);
    s.push_back('\n');
  }
  s += "!\n";
  std::cerr << s;
  std::cerr.flush();
}

void warning_block(std::initializer_list<std::string_view> lines) {
  std::string s = "!\n";
  for (std::string_view l : lines) {
    s.append(l);
    s.push_back('\n');
  }
  s += "!\n";
  std::cout << s;
  std::cout.flush();
}

int fatal_cannot_open_genotype(const std::string& name) {
  // The name is on the second line: files are checked before the scan
  // announces any of them.
  std::string l2 = "!               [ " + name + " ] ";
  if (is_directory(name))
    l2 += "is a directory";
  else if (::access(name.c_str(), R_OK) != 0)
    l2 += std::strerror(errno);
  else
    l2 += "could not be opened";
  error_block({"! fatal error : cannot open genotype file", l2});
  return status_fatal;
}

int fatal_unexpected_termination(const std::string& name, const char* why, const std::string& removed) {
  std::string l = "! fatal error: unexpected termination of [ " + name + " ]";
  if (*why && !removed.empty())
    error_block({l, std::string("!              ") + why, removed});
  else if (*why)
    error_block({l, std::string("!              ") + why});
  else
    error_block({l});
  return status_fatal;
}

int fatal_bad_probability(const std::string& name, std::int64_t record, const std::string& id2,
                          const char* why, const std::string& removed) {
  std::string l1 = "! fatal error: unexpected failure reading file [ " + name + " ]";
  std::string l2 = "!              part way through line " + std::to_string(record) + " snp " + id2;
  if (*why && !removed.empty())
    error_block({l1, l2, std::string("!              ") + why, removed});
  else if (*why)
    error_block({l1, l2, std::string("!              ") + why});
  else
    error_block({l1, l2});
  return status_fatal;
}

int fatal_wrong_field_count(const std::string& name, std::int64_t line, const std::string& id2,
                            std::int64_t fields, std::int64_t expected, const char* counted) {
  std::string l1 = "! fatal error: genotype file [ " + name + " ] line " + std::to_string(line);
  if (fields < 5)
    l1 += " has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
          ", expected 5 text fields and " + std::to_string(expected) + " probabilities";
  else
    l1 += " snp " + id2 + " has " + std::to_string(fields - 5) +
          (fields == 6 ? " probability, expected " : " probabilities, expected ") + std::to_string(expected);
  std::string l2 = "!              (3 probabilities for each of the " + std::to_string(expected / 3) + " " +
                   counted + ")";
  error_block({l1, l2});
  return status_fatal;
}

int fatal_write_failed(const std::string& name, const char* why) {
  std::string l = "! fatal error : could not write output file [ " + name + " ]";
  if (*why)
    error_block({l, std::string("!               ") + why});
  else
    error_block({l});
  return status_fatal;
}

// ---------------------------------------------------------------- reader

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
  line_ = 1;
  record_line_ = 0;
  line_fields_ = 0;
  in_.clear();
  in_.open(name.c_str(), std::ios::in);
  return in_.good();
}

const char* geno_reader::failure() {
  if (too_long_) return "a field is longer than 1048576 bytes (not a genotype text file?)";
  if (!detail_.empty()) return detail_.c_str();
  return in_.rdbuf()->failure();
}

void geno_reader::note_negative(std::string_view tok) {
  detail_ = "probability [ ";
  detail_.append(tok.data(), tok.size());
  detail_ += " ] is negative";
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

record_status geno_reader::read_fields(marker_data& m) {
  std::string* fields[5] = {&m.id1, &m.id2, &m.pos, &m.allele_a, &m.allele_b};
  int r = skip_space(true);
  if (r == 0) return record_status::end_of_file;
  if (r < 0) return record_status::unexpected_end;
  record_line_ = line_;
  for (int i = 0; i < 5; ++i) {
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
  enum stop { none, unreadable, line_end, negative };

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
  // The negative token (why() == negative), valid until the stream moves.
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
    if (r_.next_token(&tok) != 1 || !parse_prob_token(tok, x)) return stop_at(unreadable);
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
      line_fields_ = 5 + 3 * static_cast<std::int64_t>(i) + j;
      return record_status::wrong_count;
    }
    if (c.why() == prob_cursor::negative) note_negative(c.negative_token());
    return record_status::bad_probability;
  }
  c.finish();
  return end_line(5 + 3 * static_cast<std::int64_t>(n));
}

// ---------------------------------------------------------------- progress and totals

const scan_wording single_scan_wording = {"snp", "processing"};
const scan_wording locus_scan_wording = {"line", "reading"};

void start_scan_clock(scan_totals& t) {
  t.last_clock = static_cast<long>(std::clock());
  t.elapsed = 0;
  t.total_records = 0;
}

namespace {

// Time left, as a few words: "40 s", "12 min", "3.5 h".
std::string time_left(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 90) return number_text(fprec(seconds, 2)) + " s";
  if (seconds < 5400) return number_text(fprec(seconds / 60, 2)) + " min";
  return number_text(fprec(seconds / 3600, 2)) + " h";
}

}  // namespace

void progress_checkpoint(run_state& st, const marker_data& m, const scan_wording& w,
                         std::int64_t markers, std::int64_t passed) {
  long now = static_cast<long>(std::clock());
  double t = clock_seconds(now - st.totals.last_clock);
  st.totals.elapsed += t;
  st.totals.file_elapsed += t;
  if (st.cfg.progress) {
    std::string s = "# processing ";
    s += w.progress_noun;
    s += " [ " + m.id1 + " " + m.id2 + " " + m.pos + " ] number " + std::to_string(m.record) +
         " at " + number_text(fprec(t * 125 / 9, 2)) + " hours/million SNPs";
    const std::int64_t at = m.record + passed;
    if (markers > 0 && at <= markers) {
      const double done = static_cast<double>(at);
      const double left = static_cast<double>(markers - at);
      s += ", " + std::to_string(at * 100 / markers) + "% of the file, about " +
           time_left(st.totals.file_elapsed / done * left) + " left";
    }
    s += "       \r";
    std::cout << s;
    std::cout.flush();
  }
  st.totals.last_clock = now;
}

void report_file_finished(run_state& st, const std::string& name, std::int64_t records,
                          const scan_wording& w) {
  out_line(std::string("# finished ") + w.finished_verb + " genotype file [ " + name + " ] with " +
           std::to_string(records) + " SNPs        ");
  if (records == 0)
    warning_block({"! warning : [ " + name + " ] was empty, or does not exist"});
  else
    st.totals.total_records += records;
}

void report_file_extras(const std::string& name, std::int64_t skipped, std::int64_t in_range) {
  auto markers = [](std::int64_t k) { return std::to_string(k) + (k == 1 ? " marker" : " markers"); };
  if (skipped > 0) out_line("# [ " + name + " ] : " + markers(skipped) + " with more than two alleles skipped");
  if (in_range >= 0) out_line("# [ " + name + " ] : " + markers(in_range) + " in the --range ranges");
}

void print_scan_totals(run_state& st) {
  long now = static_cast<long>(std::clock());
  st.totals.elapsed += clock_seconds(now - st.totals.last_clock);
  st.totals.last_clock = now;
  double T = st.totals.elapsed;
  double total = static_cast<double>(st.totals.total_records);
  out_line("# finished processing all genotype files with total " +
           std::to_string(st.totals.total_records) + " SNPs");
  out_line("# average speed " + number_text(fprec(T * 2500 / 9 / total, 3)) +
           " hours/million SNPs or " + number_text(fprec(total / T, 2)) + " SNPs/second");
  out_line("#");
}

// ---------------------------------------------------------------- file loop

namespace scan_detail {

int open_file(run_state& st, geno_input& in, file_scan& fs) {
  out_line("# processing genotype file [ " + in.name + " ]");
  if (!in.opened) {
    if (!in.source->open(in.name)) return in.source->report_failure(in.name, "");
    in.opened = true;
  }
  fs.markers = in.source->marker_count();
  fs.filter = !st.cfg.ranges.empty() && !in.filters_ranges;
  st.totals.file_elapsed = 0;
  return 0;
}

}  // namespace scan_detail

// Readable and not a directory, judged without opening: a FIFO opened here
// and closed again could lose its writer before the scan reads it.
int check_genotype_files(run_state& st) {
  for (const std::string& name : st.cfg.geno_files) {
    if (is_directory(name) || ::access(name.c_str(), R_OK) != 0) return fatal_cannot_open_genotype(name);
  }
  return status_ok;
}

namespace scan_detail {

bool next_record(run_state& st, geno_source& src, marker_data& m, file_scan& fs,
                 const scan_wording& w, int* status, deferral* defer) {
  const std::string& name = st.cfg.geno_file;
  if (fs.count == 0) st.member_start = member_mark{};  // a new file
  const geno_source::result r = src.next(m);
  if (r == geno_source::record) {
    m.record = ++fs.count;
    const bool due = fs.count % progress_interval == 0;
    if (defer) {
      // The checkpoint and the point before the record's row come when it is written.
      defer->progress_due = due;
      defer->member = src.member();
      defer->markers = fs.markers;
      defer->passed = src.skipped();
      return true;
    }
    if (due) progress_checkpoint(st, m, w, fs.markers, src.skipped());
    note_record_member(st, src.member(), m);
    return true;
  }
  if (defer) {
    // Every record read before is written before anything is said.
    const int s = defer->drain(defer->ctx);
    if (s != 0) {
      *status = s;
      return false;
    }
  }
  if (r == geno_source::end) {
    report_file_finished(st, name, fs.count, w);
    std::int64_t in_range = -1;
    if (!st.cfg.ranges.empty()) in_range = fs.filter ? fs.in_range : src.in_range();
    report_file_extras(name, src.skipped(), in_range);
    *status = 0;
    return false;
  }
  {
    const member_mark& k = st.member_start;
    src.settle_failure(k.member, st.results.moved_since(k.results) || st.copy.moved_since(k.copy));
  }
  // The record whose fields were read had its checkpoint before the failure.
  const std::int64_t failed = src.failed_record();
  if (failed > 0 && failed % progress_interval == 0) {
    m.record = failed;
    progress_checkpoint(st, m, w, fs.markers, src.skipped());
  }
  *status = src.report_failure(name, remove_damaged_rows(st, src.damaged_member()));
  return false;
}

bool in_ranges(const run_state& st, const marker_data& m) {
  return ::in_ranges(st.cfg.ranges, m.id1, m.pos);
}

}  // namespace scan_detail

// ---------------------------------------------------------------- inclusion list

int read_inclusion_list(run_state& st) {
  const std::string& name = st.sw.only_file;
  std::ifstream in;
  bool dir = is_directory(name);
  if (!dir) in.open(name);
  if (dir || !in.is_open()) {
    if (dir) {
      std::string l2 = "!               [ " + name + " ] is a directory";
      error_block({"! fatal error : cannot open inclusion list file (--only option)", l2});
    } else {
      error_block({"! fatal error : cannot open inclusion list file (--only option)"});
    }
    return status_fatal;
  }
  out_line("# reading inclusion list [ " + name + " ]");
  std::string word;
  read_result r;
  while ((r = read_word(in, word)) == read_result::ok) st.only_set.insert(word);
  if (r != read_result::end) {
    std::string l = "! fatal error : could not read inclusion list file [ " + name + " ]";
    if (r == read_result::too_long)
      l = "! fatal error : inclusion list file [ " + name + " ] has a word longer than " +
          std::to_string(max_word_bytes) + " bytes";
    error_block({l});
    return status_fatal;
  }
  out_line("# read " + std::to_string(st.only_set.size()) + " items for inclusion");
  return status_ok;
}

// ---------------------------------------------------------------- single-marker scan

void call_genotypes(const marker_data& m, int n, double t, std::vector<int>& calls) {
  for (int i = 0; i < n; ++i) {
    double a = m.p0[i], b = m.p1[i], c = m.p2[i];
    int g = -1;
    if (a >= t && a > b && a > c)
      g = 0;
    else if (b >= t && b > a && b > c)
      g = 1;
    else if (c >= t && c > a && c > b)
      g = 2;
    calls[i] = g;
  }
}

bool normalise_probabilities(marker_data& m, int n) {
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  double* cum = m.cum.data();
  double S0 = 0, S1 = 0, S2 = 0;
  int missing = 0;
  for (int i = 0; i < n; ++i) {
    double s = p0[i] + p1[i] + p2[i];
    // A sum that is not a number is not "missing": it travels on as such.
    if (s <= 0) {
      ++missing;
      continue;
    }
    // Dividing by a sum of exactly 1 changes nothing; on files printed with
    // a few decimals most triples sum to exactly 1.
    if (s != 1) {
      p0[i] /= s;
      p1[i] /= s;
      p2[i] /= s;
    }
    cum[i] = p0[i] + p1[i];
    S0 += p0[i];
    S1 += p1[i];
    S2 += p2[i];
  }
  m.ninfo = n - missing;
  if (missing >= 1) {
    // Individuals without information get the mean triple of the others,
    // each mean summed on its own (1 - q1 - q2 can come out below zero).
    double q0 = 0.25, q1 = 0.5, q2 = 0.25;
    int rest = n - missing;
    if (rest > 0) {
      q0 = S0 / rest;
      q1 = S1 / rest;
      q2 = S2 / rest;
    }
    for (int i = 0; i < n; ++i) {
      if (p0[i] + p1[i] + p2[i] <= 0) {
        p0[i] = q0;
        p1[i] = q1;
        p2[i] = q2;
        cum[i] = q0 + q1;
        S0 += q0;
        S1 += q1;
        S2 += q2;
        --missing;
      }
    }
  }
  m.s0 = S0;
  m.s1 = S1;
  m.s2 = S2;
  return missing == 0;
}
