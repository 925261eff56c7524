// Genotype record reader with the probability parser, over plain and gzip
// data. Input: one byte giving the number of data lines of the phenotype file
// (1 to 16), one byte whose bits mark the analysed individuals (bit i % 8 for
// individual i), then the genotype file.
//
// Checks, besides the sanitizers:
// - the stream hands out plain files unchanged; for gzip files it agrees with
//   a reference inflation of the whole file held in memory, in the bytes and
//   in the verdict (clean end, bytes after the last member, cut short,
//   damaged), and with zlib's own gzip reader as far as that one goes; with
//   zlib or the fastest inflater, on this thread or a second one;
// - the record reader, fast path included, reads exactly what an independent
//   split of a plain file into lines and tokens and parse_probability give:
//   the same layout (five or six text fields, from the first line), the same
//   fields and values, the same verdict on a line with too few or too many
//   fields (and its line number and field count), on an unreadable or a
//   negative number;
// - parse_probability agrees with stream extraction of a whole token, except
//   that it refuses negative numbers.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "text_reader.h"
#include "gzstream.h"

namespace {

const std::string geno_path = fuzz::scratch_path("geno");

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Stream extraction into a double that must take the whole token.
bool extract_whole(const std::string& tok, double* v) {
  std::istringstream ss(tok);
  double x = 0;
  if (!(ss >> x)) return false;
  if (ss.peek() != std::char_traits<char>::eof()) return false;
  *v = x;
  return true;
}

// Reference reading of gzip data held whole in memory: members inflated one
// after the other, each in one go. verdict: 0 clean end, 1 bytes after the
// last member, 2 cut short, 3 damaged.
struct reference {
  std::string out;
  int verdict = 0;
};

bool gzip_magic(std::string_view s, size_t pos) {
  return s.size() - pos >= 2 && static_cast<unsigned char>(s[pos]) == 0x1f &&
         static_cast<unsigned char>(s[pos + 1]) == 0x8b;
}

reference inflate_whole(std::string_view file) {
  reference r;
  size_t pos = 0;
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    z_stream zs{};
    FUZZ_CHECK(inflateInit2(&zs, 15 + 16) == Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + pos));
    zs.avail_in = static_cast<uInt>(file.size() - pos);
    int rc;
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      r.out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - zs.avail_out);
    } while (rc == Z_OK);
    pos = file.size() - zs.avail_in;
    inflateEnd(&zs);
    if (rc == Z_BUF_ERROR) {
      r.verdict = 2;
      return r;
    }
    if (rc != Z_STREAM_END) {
      r.verdict = 3;
      return r;
    }
    if (pos == file.size()) return r;
    if (!gzip_magic(file, pos)) {
      r.verdict = 1;
      return r;
    }
  }
}

struct streamed {
  std::string bytes;
  bool failed = false;
  std::string reason;
};

streamed read_stream(gzstreambuf::read_options o) {
  igzstream in;
  in.rdbuf()->set_read_options(o);
  in.open(geno_path.c_str());
  FUZZ_CHECK(in.good());
  streamed r;
  gzstreambuf& b = *in.rdbuf();
  while (b.refill()) {
    r.bytes.append(b.next(), b.end());
    b.skip_to(b.end());
  }
  r.failed = b.failed();
  r.reason = b.failure();
  return r;
}

void check_stream(std::string_view file) {
  // zlib alone on this thread; the fastest inflater on a second thread; the
  // fastest inflater on this thread (which must agree with the second thread
  // exactly).
  const streamed plain_zlib = read_stream({false, false});
  const streamed fast_ahead = read_stream({true, true});
  const streamed fast_here = read_stream({true, false});
  FUZZ_CHECK(fast_ahead.bytes == fast_here.bytes && fast_ahead.failed == fast_here.failed &&
             fast_ahead.reason == fast_here.reason);

  if (!gzip_magic(file, 0)) {
    for (const streamed* s : {&plain_zlib, &fast_ahead}) {
      FUZZ_CHECK(!s->failed);
      FUZZ_CHECK(s->bytes == file);
    }
    return;
  }
  const reference ref = inflate_whole(file);
  const char* const reasons[] = {"", "the file goes on after the end of its compressed data",
                                 "the compressed data stop before their end (file cut short)",
                                 "the compressed data are damaged"};
  // zlib streaming through the buffer agrees with zlib on the whole file.
  if (ref.verdict == 3)
    FUZZ_CHECK(plain_zlib.reason.rfind(reasons[3], 0) == 0);
  else
    FUZZ_CHECK(plain_zlib.reason == reasons[ref.verdict]);
  // Damaged and cut-short data are both a failure of the data themselves; the
  // fast inflater may still be waiting for more input where zlib already
  // rejects a damaged code, so those two may be told either way.
  if (ref.verdict >= 2)
    FUZZ_CHECK(fast_ahead.reason.rfind(reasons[3], 0) == 0 || fast_ahead.reason == reasons[2]);
  else
    FUZZ_CHECK(fast_ahead.reason == reasons[ref.verdict]);
  // All of the data when they end cleanly or only trailing bytes follow.
  // Otherwise zlib streaming hands out a beginning of what zlib gives for the
  // whole file (the output of a failing step is withheld), and the fastest
  // inflater fails too: it decodes some damaged codes that zlib rejects at
  // once, so what it hands out before the failure may differ.
  for (const streamed* s : {&plain_zlib, &fast_ahead}) {
    FUZZ_CHECK(s->failed == (ref.verdict != 0));
    if (ref.verdict <= 1) FUZZ_CHECK(s->bytes == ref.out);
  }
  if (ref.verdict >= 2)
    FUZZ_CHECK(plain_zlib.bytes.size() <= ref.out.size() &&
               ref.out.compare(0, plain_zlib.bytes.size(), plain_zlib.bytes) == 0);
  const std::string& ours = plain_zlib.bytes;

  // zlib's own gzip reader: the same bytes as far as both go, and every
  // failure it reports is one of ours. (It does not see bytes after the last
  // member, and it can miss a cut-short file whose last input was consumed
  // with output still pending inside inflate.)
  gzFile g = gzopen(geno_path.c_str(), "rb");
  FUZZ_CHECK(g != nullptr);
  std::string theirs;
  char buf[4096];
  int got;
  while ((got = gzread(g, buf, sizeof buf)) > 0) theirs.append(buf, static_cast<size_t>(got));
  int err = Z_OK;
  gzerror(g, &err);
  const bool their_failure = got < 0 || (err != Z_OK && err != Z_STREAM_END);
  gzclose(g);
  const size_t common = std::min(ours.size(), theirs.size());
  FUZZ_CHECK(ours.compare(0, common, theirs, 0, common) == 0);
  if (their_failure) FUZZ_CHECK(plain_zlib.failed && fast_ahead.failed);
}

struct expected_record {
  std::string f[5];
  std::vector<double> p;  // analysed individuals' triples
};

void check_records(std::string_view file, const std::vector<char>& include, int N) {
  // Independent reading of a plain file: lines, then white-space separated
  // tokens; lines without tokens hold no record.
  struct line_tokens {
    std::int64_t number;
    std::vector<std::string> toks;
  };
  std::vector<line_tokens> lines;
  std::int64_t number = 1;
  for (size_t i = 0; i <= file.size();) {
    const size_t nl = std::min(file.find('\n', i), file.size());
    line_tokens l{number, {}};
    for (size_t j = i; j < nl;) {
      while (j < nl && fuzz::is_space(file[j])) ++j;
      const size_t b = j;
      while (j < nl && !fuzz::is_space(file[j])) ++j;
      if (j > b) l.toks.emplace_back(file.substr(b, j - b));
    }
    if (!l.toks.empty()) lines.push_back(std::move(l));
    ++number;
    i = nl + 1;
  }
  size_t checked = 0;
  for (const line_tokens& l : lines) {
    for (const std::string& tok : l.toks) {
      if (++checked > 64) break;
      double a = 0, b = 0;
      const bool pa = parse_probability(tok, &a);
      const bool pb = extract_whole(tok, &b);
      // A negative number is no probability; otherwise the two agree.
      FUZZ_CHECK(pa == (pb && !is_negative_number(tok, b)));
      if (pa) FUZZ_CHECK(same_double(a, b));
    }
  }

  // The layout: six text fields (chromosome, id, rsid, pos, alleles) when the
  // first line holds exactly those and the triples, its fourth field a whole
  // number; five otherwise. Every line is read in it.
  size_t text = 5;
  if (!lines.empty() && lines[0].toks.size() == 6 + 3 * include.size()) {
    const std::string& pos = lines[0].toks[3];
    text = pos.find_first_not_of("0123456789") == std::string::npos ? 6 : 5;
  }
  const size_t expected = text + 3 * include.size();
  geno_reader r;
  FUZZ_CHECK(r.open(geno_path));
  marker_data m;
  m.resize(N);
  for (size_t rec = 0;; ++rec) {
    record_status rs = r.read_fields(m, include.size());
    if (rec == lines.size()) {
      FUZZ_CHECK(rs == record_status::end_of_file);
      break;
    }
    const line_tokens& l = lines[rec];
    FUZZ_CHECK(r.record_line() == l.number);
    if (l.toks.size() < text) {
      FUZZ_CHECK(rs == record_status::wrong_count && r.line_fields() == static_cast<std::int64_t>(l.toks.size()));
      break;
    }
    FUZZ_CHECK(rs == record_status::ok);
    FUZZ_CHECK(r.text_fields() == static_cast<int>(text));
    const std::vector<std::string>& f = l.toks;
    if (text == 6)
      FUZZ_CHECK(m.id1 == f[0] && m.id2 == f[2] && m.pos == f[3] && m.allele_a == f[4] && m.allele_b == f[5]);
    else
      FUZZ_CHECK(m.id1 == f[0] && m.id2 == f[1] && m.pos == f[2] && m.allele_a == f[3] && m.allele_b == f[4]);
    rs = r.read_probabilities(m, include);
    // The numbers in order until one is unreadable or the line ends.
    bool readable = true, short_line = false;
    size_t t = text, k = 0;
    std::vector<double> want;
    for (char flag : include) {
      double v[3];
      for (double& x : v) {
        if (!readable || short_line) break;
        if (t >= l.toks.size())
          short_line = true;
        else if (!parse_probability(l.toks[t], &x))
          readable = false;
        ++t;
      }
      if (!readable || short_line) break;
      if (flag) {
        for (double x : v) want.push_back(x);
        ++k;
      }
    }
    if (!readable) {
      FUZZ_CHECK(rs == record_status::bad_probability);
      break;
    }
    if (short_line || l.toks.size() != expected) {
      FUZZ_CHECK(rs == record_status::wrong_count && r.line_fields() == static_cast<std::int64_t>(l.toks.size()));
      break;
    }
    FUZZ_CHECK(rs == record_status::ok);
    for (size_t i = 0; i < k; ++i) {
      FUZZ_CHECK(same_double(m.p0[i], want[3 * i]));
      FUZZ_CHECK(same_double(m.p1[i], want[3 * i + 1]));
      FUZZ_CHECK(same_double(m.p2[i], want[3 * i + 2]));
      FUZZ_CHECK(std::isfinite(m.p0[i]) && std::isfinite(m.p1[i]) && std::isfinite(m.p2[i]));
      FUZZ_CHECK(!(m.p0[i] < 0) && !(m.p1[i] < 0) && !(m.p2[i] < 0));
    }
  }
  r.close();
}

// Gzip data: the reader runs to its end; whatever it keeps is finite.
void read_all(const std::vector<char>& include, int N) {
  geno_reader r;
  FUZZ_CHECK(r.open(geno_path));
  marker_data m;
  m.resize(N);
  for (int rec = 0; rec < 100000; ++rec) {
    if (r.read_fields(m, include.size()) != record_status::ok) break;
    if (r.read_probabilities(m, include) != record_status::ok) break;
    for (int i = 0; i < N; ++i)
      FUZZ_CHECK(std::isfinite(m.p0[i]) && std::isfinite(m.p1[i]) && std::isfinite(m.p2[i]));
  }
  r.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int lines = 1 + data[0] % 16;
  std::vector<char> include(static_cast<size_t>(lines));
  int N = 0;
  for (int i = 0; i < lines; ++i) N += include[static_cast<size_t>(i)] = (data[1] >> (i % 8)) & 1;
  const std::string_view file(reinterpret_cast<const char*>(data) + 2, size - 2);
  fuzz::write_file(geno_path, file);

  check_stream(file);
  if (gzip_magic(file, 0))
    read_all(include, N);
  else
    check_records(file, include, N);
  return 0;
}
