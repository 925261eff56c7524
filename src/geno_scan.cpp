// Genotype file scan: inclusion list, record reader, the single-marker scan
// loop, progress and totals.
#include "geno_scan.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "bounded_read.h"
#include "exit_status.h"
#include "phases.h"
#include "results_writer.h"
#include "rmath.h"

namespace {

// Whitespace as stream extraction of words sees it in the "C" locale.
struct space_table {
  // One entry for every value of an unsigned char, so a lookup needs no range check.
  bool is[256] = {};
  space_table() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) is[c] = true;
  }
};
const space_table spaces;

// A plain char may be signed; without the cast, a byte from 0x80 up could become a negative index.
inline bool is_space(char c) { return spaces.is[static_cast<unsigned char>(c)]; }

std::string number_text(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

void out_line(const std::string& s) {
  std::cout << s << '\n';
  std::cout.flush();
}

// The error_code form does not throw. A name that does not exist gives false, so the caller then
// reports the plain message.
bool is_directory(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_directory(name, ec);
}

// POSIX fixes CLOCKS_PER_SEC at one million, so a reading of 2500000 is 2.5 seconds.
double clock_seconds(long reading) { return static_cast<double>(reading) / 1000000.0; }

}  // namespace

// ---------------------------------------------------------------- messages

void error_block(std::initializer_list<std::string_view> lines) {
  // Standard output is flushed first so that the error appears after the progress text that came
  // before it.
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

// Unlike errors, warnings go to standard output and stay in sequence with the progress lines.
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
  if (is_directory(name)) {
    std::string l2 = "!               [ " + name + " ] is a directory";
    error_block({"! fatal error : cannot open genotype file", l2});
  } else {
    error_block({"! fatal error : cannot open genotype file"});
  }
  return status_fatal;
}

// An empty why leaves out the explanation line. It is dereferenced, so it must not be null.
int fatal_unexpected_termination(const std::string& name, const char* why) {
  std::string l = "! fatal error: unexpected termination of [ " + name + " ]";
  if (*why)
    error_block({l, std::string("!              ") + why});
  else
    error_block({l});
  return status_fatal;
}

int fatal_bad_probability(const std::string& name, std::int64_t record, const std::string& id2,
                          const char* why) {
  std::string l1 = "! fatal error: unexpected failure reading file [ " + name + " ]";
  std::string l2 = "!              part way through line " + std::to_string(record) + " snp " + id2;
  if (*why)
    error_block({l1, l2, std::string("!              ") + why});
  else
    error_block({l1, l2});
  return status_fatal;
}

int fatal_write_failed(const std::string& name) {
  std::string l = "! fatal error : could not write output file [ " + name + " ]";
  error_block({l});
  return status_fatal;
}

// ---------------------------------------------------------------- reader

bool parse_probability(std::string_view tok, double* v) {
  // The whole token must be one number, and *v is left alone when the answer is false. Thus +0.5
  // gives 0.5, while 0.5x, +-1, nan and inf are refused.
  const char* b = tok.data();
  const char* e = b + tok.size();
  if (b < e && *b == '+') ++b;  // extraction takes one leading plus; from_chars does not
  const char* c = (b < e && *b == '-' && b == tok.data()) ? b + 1 : b;
  // A digit or a point must start the number: this keeps out a second sign and
  // the written forms of infinity and not-a-number, which extraction rejects.
  if (c >= e || !((*c >= '0' && *c <= '9') || *c == '.')) return false;
  double x = 0;
  auto r = std::from_chars(b, e, x, std::chars_format::general);
  if (r.ptr != e) return false;
  if (r.ec == std::errc()) {
    *v = x;
    return true;
  }
  // Here from_chars gives no value, so strtod decides: 1e-400 becomes 0 and is accepted, 1e400
  // becomes infinite and is refused.
  if (r.ec == std::errc::result_out_of_range) {
    // Extraction accepts a value too small for a normal double (it becomes a
    // subnormal or zero) and rejects one too large.
    char buf[128];
    // strtod needs a terminating zero, which the token lacks. Up to 127 characters fit in buf with
    // the terminator; longer tokens are copied to the heap.
    std::string longer;
    const char* z;
    size_t len = static_cast<size_t>(e - b);
    if (len < sizeof buf) {
      std::copy(b, e, buf);
      buf[len] = '\0';
      z = buf;
    } else {
      longer.assign(b, e);
      z = longer.c_str();
    }
    double y = std::strtod(z, nullptr);
    if (std::isinf(y)) return false;
    *v = y;
    return true;
  }
  return false;
}

geno_reader::geno_reader() { scratch_.reserve(256); }

bool geno_reader::open(const std::string& name) {
  too_long_ = false;
  // Flags left from an earlier file would make good() fail for the new one.
  in_.clear();
  in_.open(name.c_str(), std::ios::in);
  return in_.good();
}

const char* geno_reader::failure() {
  // This cause is kept by the reader itself, so it is looked at before the stream buffer's own.
  if (too_long_) return "a field is longer than 1048576 bytes (not a genotype text file?)";
  return in_.rdbuf()->failure();
}

bool geno_reader::close() {
  in_.close();
  // The flag is read between close() and clear(): after the first to include errors met while
  // closing, before the second because that wipes it.
  bool ok = !in_.bad();
  in_.clear();
  return ok;
}

// Returns 1 with a token, 0 when the input ends before one begins, -1 on a read failure and -2 for
// an overlong token. The view points into the stream buffer or scratch_, so it must be used or
// copied before the next read.
int geno_reader::next_token(std::string_view* tok) {
  gzstreambuf& b = *in_.rdbuf();
  // Skip whitespace, refilling as needed.
  for (;;) {
    const char* p = b.next();
    const char* e = b.end();
    while (p < e && is_space(*p)) ++p;
    b.skip_to(p);
    if (p < e) break;
    if (!b.refill()) return b.failed() ? -1 : 0;
  }
  const char* s = b.next();
  const char* e = b.end();
  const char* p = s;
  while (p < e && !is_space(*p)) ++p;
  if (p < e) {
    *tok = std::string_view(s, static_cast<size_t>(p - s));
    // The separator is left in the buffer; the next call skips it.
    b.skip_to(p);
    return 1;
  }
  // The token runs into the next refill: gather it in the scratch space.
  scratch_.assign(s, p);
  // The piece has been copied by now, as the refill may overwrite the buffer it came from.
  b.skip_to(p);
  for (;;) {
    // The end of the file also ends a token, so a last line without a newline is still complete. A
    // read failure drops the piece instead.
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
    // Stopping before the end of the buffer means whitespace was found; otherwise the token goes
    // on in the next refill.
    if (p < e) break;
  }
  *tok = scratch_;
  return 1;
}

// Input that ends before the first field is the normal end of the file. Ending at any of the other
// four, or failing to read at all, means a broken record.
record_status geno_reader::read_fields(marker_data& m) {
  std::string* fields[5] = {&m.id1, &m.id2, &m.pos, &m.allele_a, &m.allele_b};
  for (int i = 0; i < 5; ++i) {
    std::string_view t;
    int r = next_token(&t);
    if (r == 1) {
      // The text is copied because the next token may reuse the memory behind the view.
      fields[i]->assign(t.data(), t.size());
      continue;
    }
    if (r == 0 && i == 0) return record_status::end_of_file;
    return record_status::unexpected_end;
  }
  return record_status::ok;
}

// Takes three numbers for every entry of include, flagged or not, since the file holds them all.
// Flagged individuals are packed without gaps: with include {1, 0, 1} the third individual lands
// in slot 1. A malformed number of an unflagged individual still fails the record.
record_status geno_reader::read_probabilities(marker_data& m, const std::vector<char>& include) {
  gzstreambuf& b = *in_.rdbuf();
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  size_t k = 0;
  // p and e are local copies of the buffer's position. They go back through skip_to() before a
  // refill or next_token() and are fetched again afterwards, or bytes would be read twice or from
  // stale memory.
  const char* p = b.next();
  const char* e = b.end();
  for (char flag : include) {
    double v[3];
    for (double& x : v) {
      // Skip whitespace, refilling as needed.
      for (;;) {
        while (p < e && is_space(*p)) ++p;
        if (p < e) break;
        b.skip_to(p);
        if (!b.refill()) return record_status::bad_probability;
        p = b.next();
        e = b.end();
      }
      // Fast path: the number is converted in place and ends in whitespace
      // before the end of the buffered data.
      const char* start = p + (*p == '+');
      // A minus counts as a sign only when no plus came before it, the same rule as in
      // parse_probability().
      const char* c = start;
      if (c < e && *c == '-' && start == p) ++c;
      if (c < e && ((*c >= '0' && *c <= '9') || *c == '.')) {
        auto r = std::from_chars(start, e, x, std::chars_format::general);
        // The whitespace must be visible in the buffer. A number that touches the end may be cut
        // in two, such as 0.1 followed by 25 in the next refill, and would be taken as 0.1.
        if (r.ec == std::errc() && r.ptr < e && is_space(*r.ptr)) {
          p = r.ptr;
          continue;
        }
      }
      // Anything else takes the whole token, gathered across a refill when it
      // reaches the end of the buffered data, and judges it as a whole.
      b.skip_to(p);
      std::string_view t;
      if (next_token(&t) != 1 || !parse_probability(t, &x)) return record_status::bad_probability;
      p = b.next();
      e = b.end();
    }
    // Values are stored only after all three have been read, so the file position advances equally
    // for individuals left out.
    if (flag) {
      p0[k] = v[0];
      p1[k] = v[1];
      p2[k] = v[2];
      ++k;
    }
  }
  // Hands the position back, so that the next read_fields() starts right after the last number.
  b.skip_to(p);
  return record_status::ok;
}

// ---------------------------------------------------------------- progress and totals

const scan_wording single_scan_wording = {"snp", "processing"};
const scan_wording locus_scan_wording = {"line", "reading"};

// Has to run before the first record, because later calls add the time since last_clock.
// std::clock counts processor time, so waiting for the disk is not included.
void start_scan_clock(scan_totals& t) {
  t.last_clock = static_cast<long>(std::clock());
  t.elapsed = 0;
  t.total_records = 0;
}

void progress_checkpoint(run_state& st, const marker_data& m, const scan_wording& w) {
  long now = static_cast<long>(std::clock());
  double t = clock_seconds(now - st.totals.last_clock);
  // Added even when progress lines are switched off, since the final totals use it.
  st.totals.elapsed += t;
  if (st.cfg.progress) {
    std::string s = "# processing ";
    s += w.progress_noun;
    // The factor turns t seconds for 20 records into hours per million: t / 20 * 1000000 / 3600 =
    // t * 125 / 9, so 0.36 s shows as 5. It must change along with the checkpoint interval. The
    // carriage return lets the next line overwrite this one, and the blanks cover what a longer
    // one left behind.
    s += " [ " + m.id1 + " " + m.id2 + " " + m.pos + " ] number " + std::to_string(m.record) +
         " at " + number_text(fprec(t * 125 / 9, 2)) + " hours/million SNPs       \r";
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

void print_scan_totals(run_state& st) {
  long now = static_cast<long>(std::clock());
  // Adds the stretch since the last checkpoint, which no progress_checkpoint() call has counted.
  st.totals.elapsed += clock_seconds(now - st.totals.last_clock);
  st.totals.last_clock = now;
  double T = st.totals.elapsed;
  double total = static_cast<double>(st.totals.total_records);
  out_line("# finished processing all genotype files with total " +
           std::to_string(st.totals.total_records) + " SNPs");
  // Seconds per record times 1000000 / 3600 is the factor 2500 / 9. With 36 s for 1000 records
  // this gives 10 hours per million and about 28 SNPs per second.
  out_line("# average speed " + number_text(fprec(T * 2500 / 9 / total, 3)) +
           " hours/million SNPs or " + number_text(fprec(total / T, 2)) + " SNPs/second");
  out_line("#");
}

// ---------------------------------------------------------------- file loop

namespace scan_detail {

int open_file(geno_reader& r, const std::string& name) {
  out_line("# processing genotype file [ " + name + " ]");
  if (!r.open(name)) {
    // Closing also clears the stream's error flags, leaving the reader ready for another open().
    r.close();
    return fatal_cannot_open_genotype(name);
  }
  return 0;
}

// True means that m holds a complete record. False means the file is finished and closed, with
// *status 0 after a normal end and a fatal status otherwise.
bool next_record(run_state& st, geno_reader& r, marker_data& m, std::int64_t* count,
                 const scan_wording& w, int* status) {
  const std::string& name = st.cfg.geno_file;
  record_status rs = r.read_fields(m);
  if (rs != record_status::ok) {
    // A failure that shows only on closing turns an apparent end of file into an unexpected
    // termination.
    bool closed_ok = r.close();
    if (rs == record_status::end_of_file && closed_ok) {
      report_file_finished(st, name, *count, w);
      *status = 0;
    } else {
      *status = fatal_unexpected_termination(name, r.failure());
    }
    return false;
  }
  // Counted as soon as the five fields are in, so an error in the probabilities names the record
  // it belongs to.
  m.record = ++*count;
  if (*count % progress_interval == 0) progress_checkpoint(st, m, w);
  if (r.read_probabilities(m, st.ph.include) != record_status::ok) {
    r.close();
    *status = fatal_bad_probability(name, m.record, m.id2, r.failure());
    return false;
  }
  return true;
}

}  // namespace scan_detail

// ---------------------------------------------------------------- inclusion list

int read_inclusion_list(run_state& st) {
  const std::string& name = st.sw.only_file;
  std::ifstream in;
  // Tested before opening, because some systems let a directory be opened as a stream and fail
  // only on the first read.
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
  // Anything but a proper end refuses the run; a partly read list would silently leave markers
  // out.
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
  // A call needs a probability of at least t that is also strictly the largest. With t = 0.9,
  // (0.05, 0.92, 0.03) gives 1. With t = 0.5, the tie (0.5, 0.5, 0) gives -1, and so does a triple
  // in which no value reaches t.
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

// Scales the triples to sum to 1 in place, so (0.2, 0.2, 0) becomes (0.5, 0.5, 0), then fills in
// those without information. On return s1 and s2 are the sums of p1 and p2 over all n, filled ones
// included. The result is false if someone was left unfilled.
bool normalise_probabilities(marker_data& m, int n) {
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  double* cum = m.cum.data();
  double S1 = 0, S2 = 0;
  int missing = 0;
  for (int i = 0; i < n; ++i) {
    double s = p0[i] + p1[i] + p2[i];
    // A sum that is not a number is not "missing": it travels on as such.
    if (s <= 0) {
      ++missing;
      continue;
    }
    p0[i] /= s;
    p1[i] /= s;
    p2[i] /= s;
    cum[i] = p0[i] + p1[i];
    S1 += p1[i];
    S2 += p2[i];
  }
  if (missing >= 1) {
    // Individuals without information get the mean triple of the others.
    double q0 = 0.25, q1 = 0.5, q2 = 0.25;
    // With n = 4, one missing, S1 = 1.2 and S2 = 0.6, rest is 3 and the fill is (0.4, 0.4, 0.2);
    // the sums then grow to 1.6 and 0.8. When everyone is missing, the division is avoided and
    // 0.25, 0.5, 0.25 stay.
    int rest = n - missing;
    if (rest > 0) {
      q0 = (rest - S1 - S2) / rest;
      q1 = S1 / rest;
      q2 = S2 / rest;
    }
    for (int i = 0; i < n; ++i) {
      // The first pass left these triples untouched, so the same test finds them again; a scaled
      // triple sums to about 1 and is passed by.
      if (p0[i] + p1[i] + p2[i] <= 0) {
        p0[i] = q0;
        p1[i] = q1;
        p2[i] = q2;
        cum[i] = q0 + q1;
        S1 += q1;
        S2 += q2;
        --missing;
      }
    }
  }
  m.s1 = S1;
  m.s2 = S2;
  return missing == 0;
}

int run_single_scan(run_state& st) {
  const int n = st.ph.n;
  marker_data m;
  m.resize(n);
  // Hard calls are made only when the call method, the Hardy-Weinberg test or the copied calls use
  // them.
  const bool need_calls = st.sw.method_call || st.sw.test_hw || st.sw.copy_calls;
  start_scan_clock(st.totals);

  int s = for_each_record(st, m, single_scan_wording, [&](marker_data& mk) -> int {
    // Matching is by the second identifier. The record has been read in full by now, so leaving
    // here keeps the reader in step.
    if (st.sw.only && st.only_set.find(mk.id2) == st.only_set.end()) return 0;
    // Calls and the copy line come before normalise_probabilities(), which overwrites the
    // probabilities; later they would reflect scaled and filled-in values.
    if (need_calls) call_genotypes(mk, n, st.sw.call_thresh, mk.calls);
    if (st.sw.copy && !write_copy_line(st, mk)) return fatal_write_failed(st.copy.name());
    if (!normalise_probabilities(mk, n)) {
      std::string l2 = "!                        line " + std::to_string(mk.record) + " snp " + mk.id2;
      error_block({"! fatal internal error : could not kludge individual(s) with p0+p1+p2=0", l2});
      return status_kludge_failed;
    }
    return write_results_row(st, mk);
  });
  if (s != status_ok) return s;

  // Outputs are closed before the totals are printed, so a failure while closing ends the run
  // without a closing summary.
  s = close_outputs(st);
  if (s != status_ok) return s;
  print_scan_totals(st);
  return status_ok;
}
