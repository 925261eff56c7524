// The compressed input stream and the token reader on top of it: plain and
// gzip files read alike, refills are invisible, and a damaged or cut-short
// gzip file is a failure, never a normal end of file.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text_reader.h"
#include "gzstream.h"

#include "e2e/cli_fixture.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
using temp_dir = cli::work_dir;

void write_plain(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

void write_gzip(const std::string& name, const std::string& text) {
  gzFile f = gzopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(f), Z_OK);
}

std::string read_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every word through formatted extraction; *bad gets the stream's bad flag
// after close.
std::vector<std::string> words_by_extraction(const std::string& name, bool* bad) {
  igzstream in(name.c_str());
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  in.close();
  *bad = in.bad();
  return w;
}

// Every token through the reader; *last gets the final next_token result.
std::vector<std::string> words_by_reader(const std::string& name, int* last) {
  geno_reader r;
  EXPECT_TRUE(r.open(name));
  std::vector<std::string> w;
  std::string_view t;
  int rc;
  while ((rc = r.next_token(&t)) == 1) w.emplace_back(t);
  *last = rc;
  r.close();
  return w;
}

// A text of many words, some long, crossing several buffer refills.
std::string big_text() {
  std::string t;
  for (int i = 0; i < 60000; ++i) {
    t += "w" + std::to_string(i);
    t += (i % 7 == 0) ? "\n" : (i % 5 == 0 ? "\t " : " ");
    if (i % 9000 == 0) t += std::string(5000, 'x') + std::to_string(i) + " ";
  }
  return t;
}

}  // namespace

TEST(GzStream, PlainAndGzipReadAlikeThroughBothReaders) {
  temp_dir d;
  const std::string text = big_text();
  write_plain(d.file("a.txt"), text);
  write_gzip(d.file("a.gz"), text);
  std::istringstream ref_in(text);
  std::vector<std::string> ref;
  for (std::string s; ref_in >> s;) ref.push_back(s);
  ASSERT_GT(text.size(), 3u * gzstreambuf::buffer_size);

  for (const char* name : {"a.txt", "a.gz"}) {
    SCOPED_TRACE(name);
    bool bad = true;
    EXPECT_EQ(words_by_extraction(d.file(name), &bad), ref);
    EXPECT_FALSE(bad);
    int last = 1;
    EXPECT_EQ(words_by_reader(d.file(name), &last), ref);
    EXPECT_EQ(last, 0);
  }
}

TEST(GzStream, EmptyFileOpensAndEndsAtOnce) {
  temp_dir d;
  write_plain(d.file("e.txt"), "");
  write_gzip(d.file("e.gz"), "");
  for (const char* name : {"e.txt", "e.gz"}) {
    igzstream in(d.file(name).c_str());
    EXPECT_TRUE(in.good()) << name;
    std::string s;
    EXPECT_FALSE(in >> s);
    EXPECT_TRUE(in.eof());
    in.close();
    EXPECT_FALSE(in.bad()) << name;
  }
}

TEST(GzStream, PutBackWorksRightAfterARefill) {
  temp_dir d;
  std::string text(gzstreambuf::buffer_size * 2, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  write_gzip(d.file("p.gz"), text);
  igzstream in(d.file("p.gz").c_str());
  const size_t first_fill = gzstreambuf::buffer_size - gzstreambuf::putback_size;
  for (size_t i = 0; i < first_fill; ++i) ASSERT_EQ(in.get(), text[i]);
  ASSERT_EQ(in.get(), text[first_fill]);  // refill here
  // Up to four characters can go back across the refill.
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(in.unget()) << k;
  EXPECT_EQ(in.get(), text[first_fill - 3]);
}

TEST(GzStream, OpenFailures) {
  temp_dir d;
  write_plain(d.file("x.txt"), "abc");
  {
    igzstream in(d.file("missing").c_str());
    EXPECT_FALSE(in.good());
  }
  {
    igzstream in(d.path().string().c_str());  // a directory
    EXPECT_FALSE(in.good());
  }
  {
    igzstream in(d.file("x.txt").c_str());
    ASSERT_TRUE(in.good());
    in.open(d.file("x.txt").c_str());  // second open into an open buffer
    EXPECT_TRUE(in.bad());
  }
  {
    igzstream in(d.file("x.txt").c_str(), std::ios::in | std::ios::out);
    EXPECT_FALSE(in.good());
  }
}

// A cut-short and a corrupted gzip file both end in failure: the reader gets
// -1, extraction leaves the bad flag, and close reports it.
TEST(GzStream, DamagedGzipIsAFailureNotAnEnd) {
  temp_dir d;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + " ";
  write_gzip(d.file("good.gz"), text);
  const std::string gz = read_bytes(d.file("good.gz"));

  std::string cut = gz.substr(0, gz.size() / 2);
  std::string cut_tail = gz.substr(0, gz.size() - 4);  // only the length trailer missing
  std::string corrupt = gz;
  for (size_t i = gz.size() / 2; i < gz.size() / 2 + 8; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] = static_cast<char>(bad_crc[gz.size() - 6] ^ 1);

  for (auto [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"cut.gz", cut}, {"cut_tail.gz", cut_tail}, {"corrupt.gz", corrupt}, {"crc.gz", bad_crc}}) {
    SCOPED_TRACE(name);
    write_plain(d.file(name), bytes);
    int last = 0;
    words_by_reader(d.file(name), &last);
    EXPECT_EQ(last, -1);
    bool bad = false;
    words_by_extraction(d.file(name), &bad);
    EXPECT_TRUE(bad);
  }
}

// Probabilities are taken as stream extraction takes a plain decimal, and the
// token must be the whole number; negative numbers are refused.
TEST(ParseProbability, AgreesWithStreamExtractionOnWholeTokens) {
  const std::vector<std::string> tokens = {
      "0", "1", "0.5", "0.123", "+0.5", "-0.25", ".5", "5.", "-.5", "+.5", "1e-3", "1E+2",
      "2.5e1", "-0", "000.100", "1e-400", "", "+", "-", "+-1", "-+1", "++1", "--1", "abc",
      "0.5x", "1e", "1e+", ".", "e5", "nan", "inf", "-inf", "+nan", "infinity", "NaN", "0x10",
      "1e400", "-1e400", "1,5", "1.2.3"};
  for (const std::string& t : tokens) {
    std::istringstream ss(t);
    double ref = -7;
    ss >> ref;
    // A negative number is no probability, whatever extraction makes of it.
    bool ref_ok = !ss.fail() && ss.peek() == std::char_traits<char>::eof() && !(ref < 0);
    double v = -7;
    bool ok = parse_probability(t, &v);
    EXPECT_EQ(ok, ref_ok) << "token [" << t << "]";
    if (ok && ref_ok) {
      EXPECT_EQ(v, ref) << "token [" << t << "]";
    }
  }
}

// Records whose probabilities fall across buffer refills at every offset:
// the reader gives the values that strtod gives for each token.
TEST(GenoReader, ProbabilitiesAcrossRefills) {
  temp_dir d;
  const char* forms[] = {"0.125", "+0.5", "-0", "1e-3", ".25", "1", "0.000", "+.75", "2E0", "0.999"};
  const int individuals = 9;
  std::string body;
  std::vector<double> want;
  std::vector<char> include(individuals, 1);
  include[4] = 0;  // read and dropped
  int records = 0;
  while (body.size() < 3u * gzstreambuf::buffer_size) {
    body += "1 m" + std::to_string(records) + " " + std::to_string(records) + " A C";
    for (int i = 0; i < individuals; ++i)
      for (int k = 0; k < 3; ++k) {
        const char* t = forms[(records * 7 + i * 3 + k) % 10];
        body += (k == 0 && i % 4 == 0) ? "\t" : " ";
        body += t;
        if (include[i]) want.push_back(std::strtod(t, nullptr));
      }
    body += "\n";
    ++records;
  }
  for (int shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    write_gzip(d.file("r.gz"), std::string(shift, ' ') + body);
    geno_reader r;
    ASSERT_TRUE(r.open(d.file("r.gz")));
    marker_data m;
    m.resize(individuals - 1);
    std::vector<double> got;
    int n = 0;
    while (r.read_fields(m, include.size()) == record_status::ok) {
      ASSERT_EQ(m.id2, "m" + std::to_string(n));
      ASSERT_EQ(r.read_probabilities(m, include), record_status::ok);
      for (int i = 0; i < individuals - 1; ++i) got.insert(got.end(), {m.p0[i], m.p1[i], m.p2[i]});
      ++n;
    }
    EXPECT_EQ(n, records);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(r.close());
  }
}

namespace {

// A gzip member of the text (zlib's encoder).
std::string gzip_member(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The text of member k: its own letter, so that every byte tells its member.
std::string member_text(int k, size_t size) { return std::string(size, static_cast<char>('a' + k)); }

}  // namespace

// Every refill holds the bytes of one member and says which, whichever
// inflater and with or without the second thread; a damaged member is named,
// and finish_member reads on to the damage.
TEST(GzStream, RefillsTellTheirMember) {
  const size_t sizes[] = {1000, 0, 300000, 7, 200000};  // an empty member, members longer than a refill
  std::string gz, text;
  for (int k = 0; k < 5; ++k) {
    gz += gzip_member(member_text(k, sizes[k]));
    text += member_text(k, sizes[k]);
  }
  temp_dir d;
  const std::string name = d.file("m.gz");
  for (bool fast : {true, false})
    for (bool background : {true, false}) {
      SCOPED_TRACE(std::string(fast ? "fast" : "zlib") + (background ? ", second thread" : ""));
      write_plain(name, gz);
      {
        gzstreambuf b;
        b.set_read_options({fast, background});
        ASSERT_NE(b.open(name.c_str(), std::ios::in), nullptr);
        std::string seen;
        while (b.refill()) {
          for (const char* p = b.next(); p < b.end(); ++p)
            ASSERT_EQ(*p, 'a' + b.member()) << "at " << seen.size();
          seen.append(b.next(), b.end());
          b.skip_to(b.end());
        }
        EXPECT_FALSE(b.failed());
        EXPECT_EQ(b.damaged_member(), -1);
        EXPECT_EQ(seen, text);
      }
      // Member 2's checksum damaged: found at once when the reading goes on
      // to the end of that member from its first bytes.
      std::string bad = gz;
      const size_t m2_end = gzip_member(member_text(0, sizes[0])).size() + gzip_member("").size() +
                            gzip_member(member_text(2, sizes[2])).size();
      bad[m2_end - 6] = static_cast<char>(bad[m2_end - 6] ^ 1);
      write_plain(name, bad);
      {
        gzstreambuf b;
        b.set_read_options({fast, background});
        ASSERT_NE(b.open(name.c_str(), std::ios::in), nullptr);
        while (b.refill() && b.member() < 2) b.skip_to(b.end());
        ASSERT_EQ(b.member(), 2);
        EXPECT_FALSE(b.failed());
        b.finish_member();
        EXPECT_TRUE(b.failed());
        EXPECT_EQ(b.damaged_member(), 2);
      }
      // Data after the last member, or a file cut short: no member is damaged.
      for (const std::string& other : {gz + "junk", gz.substr(0, gz.size() - 3)}) {
        write_plain(name, other);
        gzstreambuf b;
        b.set_read_options({fast, background});
        ASSERT_NE(b.open(name.c_str(), std::ios::in), nullptr);
        while (b.refill()) b.skip_to(b.end());
        EXPECT_TRUE(b.failed());
        EXPECT_EQ(b.damaged_member(), -1);
      }
    }
}

namespace {

// A BGZF block of the text (at most 64 KiB): a gzip member whose header
// holds the "BC" field with the block's size less one.
std::string bgzf_block(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string body(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&body[0]);
  zs.avail_out = static_cast<uInt>(body.size());
  deflate(&zs, Z_FINISH);
  body.resize(zs.total_out);
  deflateEnd(&zs);
  const size_t size = 18 + body.size() + 8;
  std::string b = {'\x1f', '\x8b', 8, 4, 0, 0, 0, 0, 0, '\xff', 6, 0, 'B', 'C', 2, 0};
  b += static_cast<char>((size - 1) & 0xff);
  b += static_cast<char>((size - 1) >> 8);
  b += body;
  auto word = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  word(static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()),
                                        static_cast<uInt>(text.size()))));
  word(static_cast<std::uint32_t>(text.size()));
  return b;
}

// Everything a buffer hands out, each byte checked against the letter of
// its member.
std::string read_members(gzstreambuf& b) {
  std::string seen;
  while (b.refill()) {
    for (const char* p = b.next(); p < b.end(); ++p)
      if (*p != 'a' + b.member()) {
        ADD_FAILURE() << "member " << b.member() << " at " << seen.size();
        return seen;
      }
    seen.append(b.next(), b.end());
    b.skip_to(b.end());
  }
  return seen;
}

}  // namespace

// BGZF blocks inflated on threads give the same bytes with the same member
// numbers as one thread (empty blocks count as members); at the first block
// that is not clean, everything before it has been handed out, nothing of it,
// and the buffer hands over rather than naming a failure of its own.
TEST(GzStream, BgzfBlocksOnThreadsReadAsOneThreadOrHandOver) {
  const size_t sizes[] = {1000, 65280, 0, 65280, 7, 40000, 0};  // ends with the empty EOF block
  std::vector<std::string> block;
  std::string bgzf, text;
  for (int k = 0; k < 7; ++k) {
    block.push_back(bgzf_block(member_text(k, sizes[k])));
    bgzf += block.back();
    text += member_text(k, sizes[k]);
  }
  auto upto = [&](int k) {  // the text of the blocks before block k
    std::string t;
    for (int j = 0; j < k; ++j) t += member_text(j, sizes[j]);
    return t;
  };
  auto before = [&](int k) {  // the bytes of the blocks before block k
    std::string t;
    for (int j = 0; j < k; ++j) t += block[j];
    return t;
  };
  const size_t at3 = before(3).size();
  std::string damaged = bgzf;
  damaged[at3 + block[3].size() - 6] ^= 1;  // block 3's checksum
  std::string deflate_bad = bgzf;
  deflate_bad[at3 + 18] = '\xff';  // block 3's first deflate byte
  const std::string plain_member = before(3) + gzip_member(member_text(3, 10)) + bgzf.substr(at3 + block[3].size());
  struct trouble_case {
    const char* what;
    std::string data;
    std::string handed_out;
    bool fails = true;  // on one thread
  } cases[] = {
      {"damaged checksum", damaged, upto(3)},
      {"damaged deflate data", deflate_bad, upto(3)},
      {"a member that is not BGZF", plain_member, upto(3), false},
      {"cut short", bgzf.substr(0, at3 + 100), upto(3)},
      {"cut within a header", bgzf.substr(0, at3 + 9), upto(3)},
      {"bytes after the last block", bgzf + "abc", text},
  };
  temp_dir d;
  const std::string name = d.file("m.bgz");
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "zlib");
    for (const std::string& good : {bgzf, bgzf.substr(0, bgzf.size() - block[6].size())}) {
      write_plain(name, good);
      gzstreambuf b;
      b.set_read_options({fast, false});
      b.set_block_threads(3);
      ASSERT_NE(b.open(name.c_str(), std::ios::in), nullptr);
      EXPECT_EQ(read_members(b), text);
      EXPECT_FALSE(b.failed());
      EXPECT_FALSE(b.handed_over());
      EXPECT_NE(b.close(), nullptr);
    }
    for (const trouble_case& c : cases) {
      SCOPED_TRACE(c.what);
      write_plain(name, c.data);
      gzstreambuf b;
      b.set_read_options({fast, false});
      b.set_block_threads(3);
      ASSERT_NE(b.open(name.c_str(), std::ios::in), nullptr);
      EXPECT_EQ(read_members(b), c.handed_out);
      EXPECT_TRUE(b.failed());
      EXPECT_TRUE(b.handed_over());
      EXPECT_EQ(b.damaged_member(), -1);
      b.close();
      // Opened again, the buffer reads on one thread and finds the trouble
      // (a gzip member of another kind is no trouble there).
      ASSERT_NE(b.open(name.c_str(), std::ios::in), nullptr);
      const std::string all = read_members(b);
      EXPECT_EQ(b.failed(), c.fails);
      if (!c.fails) {
        EXPECT_EQ(all, upto(3) + member_text(3, 10) + member_text(4, sizes[4]) + member_text(5, sizes[5]));
      }
      EXPECT_FALSE(b.handed_over());
    }
  }
}
