// The compressed input stream read every way it can be: with the fast
// inflater or with zlib's, on the reading thread or on a second thread. Each
// gzip file of a table of well-formed and damaged ones gives the same verdict
// and the same reason every way; a good file gives exactly its text, and a
// failing one hands out only a leading part of its text.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gzstream.h"

#include "e2e/cli_fixture.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
using temp_dir = cli::work_dir;

// Raw deflate data of text (level 0 gives stored blocks).
std::string deflate_raw(const std::string& text, int level = 6) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct member_opts {
  int flags = 0;            // header flag byte
  std::string extra;        // with flag 4
  std::string name;         // with flag 8
  std::string comment;      // with flag 16
  int method = 8;
  bool good_hcrc = true;    // with flag 2
  int level = 6;
};

// One gzip member of text with the header asked for.
std::string member(const std::string& text, const member_opts& o = {}) {
  std::string h = {'\x1f', '\x8b', static_cast<char>(o.method), static_cast<char>(o.flags), 0, 0, 0, 0, 0, 3};
  if (o.flags & 4) {
    h.push_back(static_cast<char>(o.extra.size() & 0xff));
    h.push_back(static_cast<char>(o.extra.size() >> 8));
    h += o.extra;
  }
  if (o.flags & 8) h += o.name + std::string(1, '\0');
  if (o.flags & 16) h += o.comment + std::string(1, '\0');
  if (o.flags & 2) {
    unsigned long c = crc32(0L, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size())) & 0xffff;
    if (!o.good_hcrc) c ^= 1;
    h.push_back(static_cast<char>(c & 0xff));
    h.push_back(static_cast<char>(c >> 8));
  }
  std::string m = h + deflate_raw(text, o.level);
  put32(m, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()),
                                            static_cast<uInt>(text.size()))));
  put32(m, static_cast<std::uint32_t>(text.size()));
  return m;
}

std::string flip(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x10);
  return s;
}

// Everything the stream hands out, the verdict and the reason.
struct reading {
  std::string bytes;
  bool failed = false;
  std::string reason;
};

reading read_all(const std::string& name, gzstreambuf::read_options o) {
  gzstreambuf b;
  b.set_read_options(o);
  reading r;
  EXPECT_NE(b.open(name.c_str(), std::ios::in), nullptr);
  while (b.refill()) {
    r.bytes.append(b.next(), b.end());
    b.skip_to(b.end());
  }
  r.failed = b.failed();
  r.reason = b.failure();
  EXPECT_EQ(b.close() == nullptr, r.failed);
  return r;
}

std::string text_of(int lines, int seed) {
  std::string t;
  for (int i = 0; i < lines; ++i)
    t += "1 rs" + std::to_string(i * seed) + " " + std::to_string(1000 + i) + " A G 0.998 0.002 0 " +
         std::to_string((i * 7919 + seed) % 1000) + "\n";
  return t;
}

std::string from_hex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return s;
}

// A member whose code table zlib refuses ("invalid literal/lengths set") but
// which the fast inflater reads as a complete member without output; its
// trailer of zeros is the right one for no output, so only zlib can tell.
const std::string refused_table = from_hex(
    "1f8b080022da296b00034550390ec3300cdbf30abf209065f91a3bf51d99822e46d000000000000000000000000000000000"
    "0000000000000000000000000800000000000000000000000000000000000000000000000007000000000000000000000000"
    "0000000000");

// A member that starts with many empty stored blocks (more raw bytes without
// output than the fast inflater is left alone with), then text.
std::string empty_blocks_then(const std::string& text) {
  std::string m = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
  for (int i = 0; i < 20000; ++i) m += std::string("\0\0\0\xff\xff", 5);
  m += deflate_raw(text);
  put32(m, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()),
                                            static_cast<uInt>(text.size()))));
  put32(m, static_cast<std::uint32_t>(text.size()));
  return m;
}

}  // namespace

TEST(GzInflaters, SameVerdictAndBytesEveryWay) {
  const std::string a = text_of(30000, 3), b = text_of(500, 5);
  const std::string ma = member(a), mb = member(b), stored = member(b, {0, "", "", "", 8, true, 0});
  const std::string long_extra(65535, 'e');
  const std::string long_name(300000, 'n');  // a header longer than the input buffer
  const std::string cut_short = "the compressed data stop before their end (file cut short)";
  const std::string trailing = "the file goes on after the end of its compressed data";
  struct row {
    const char* what;
    std::string bytes;
    std::string text;    // the text the file was made from
    std::string reason;  // "" for a good file
  } rows[] = {
      {"one member", ma, a, ""},
      {"name, extra field, comment and header crc", member(b, {2 | 4 | 8 | 16, "xy", "g.txt", "made", 8, true}), b,
       ""},
      {"header longer than the input buffer", member(b, {4 | 8, long_extra, long_name, "", 8, true}), b, ""},
      {"three members, one empty", ma + member("") + mb, a + b, ""},
      {"stored blocks", stored, b, ""},
      {"empty member only", member(""), "", ""},
      {"empty member with a table zlib refuses", refused_table, "",
       "the compressed data are damaged (invalid literal/lengths set)"},
      {"empty stored blocks, then text", empty_blocks_then(b), b, ""},
      {"empty stored blocks, then nothing", empty_blocks_then(""), "", ""},
      {"wrong header crc", member(b, {2, "", "", "", 8, false}), b,
       "the compressed data are damaged (header crc mismatch)"},
      {"reserved header flag", member(b, {0x20, "", "", "", 8, true}), b, "the compressed data are damaged (unknown header flags set)"},
      {"not deflate", member(b, {0, "", "", "", 7}), b, "the compressed data are damaged (unknown compression method)"},
      {"flipped data crc", flip(mb, mb.size() - 7), b, "the compressed data are damaged (incorrect data check)"},
      {"flipped length", flip(mb, mb.size() - 3), b, "the compressed data are damaged (incorrect length check)"},
      {"flipped stored byte", flip(stored, stored.size() / 2), b,
       "the compressed data are damaged (incorrect data check)"},
      {"second member's crc flipped", ma + flip(mb, mb.size() - 8), a + b,
       "the compressed data are damaged (incorrect data check)"},
      {"cut inside the header", ma.substr(0, 6), a, cut_short},
      {"cut inside the data", ma.substr(0, ma.size() / 2), a, cut_short},
      {"cut inside the trailer", ma.substr(0, ma.size() - 3), a, cut_short},
      {"cut before the trailer", ma.substr(0, ma.size() - 8), a, cut_short},
      {"cut inside the second header", ma + mb.substr(0, 5), a, cut_short},
      {"junk after the last member", ma + "junk", a, trailing},
      {"one zero byte after", mb + std::string(1, '\0'), b, trailing},
      {"one magic byte after", mb + "\x1f", b, trailing},
  };
  temp_dir d;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::ofstream(d.file("g.gz"), std::ios::binary) << r.bytes;
    std::vector<reading> got;
    for (bool fast : {true, false})
      for (bool bg : {false, true}) got.push_back(read_all(d.file("g.gz"), {fast, bg}));
    for (size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE("way " + std::to_string(k));
      EXPECT_EQ(got[k].failed, !r.reason.empty());
      EXPECT_EQ(got[k].reason, r.reason);
      if (r.reason.empty()) {
        EXPECT_TRUE(got[k].bytes == r.text) << got[k].bytes.size() << " bytes of " << r.text.size();
      } else {
        // Only a leading part of the text is handed out.
        EXPECT_EQ(r.text.compare(0, got[k].bytes.size(), got[k].bytes), 0);
      }
    }
    // The second thread hands out exactly what the reading thread does.
    EXPECT_TRUE(got[0].bytes == got[1].bytes);
    EXPECT_TRUE(got[2].bytes == got[3].bytes);
  }
}
