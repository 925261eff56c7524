// The record reader's probabilities, read in place from the stream buffer, are
// exactly strtod's values of the tokens for every form a number may take, at
// every place a buffer refill may cut a token, plain and gzip, with all or
// some individuals analysed; a malformed token is an unreadable probability
// wherever it falls, and so is a negative number.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "text_reader.h"
#include "state.h"

#include "e2e/cli_fixture.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
using temp_dir = cli::work_dir;

void write_plain(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

void write_gzip(const std::string& name, const std::string& text) {
  gzFile f = gzopen(name.c_str(), "wb1");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(f), Z_OK);
}

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// A probability token in one of many printed forms.
std::string token(std::mt19937_64& g) {
  char buf[96];
  const int milli = static_cast<int>(g() % 1001);
  switch (g() % 12) {
    case 0: return (g() % 2) ? "0" : "1";
    case 1: std::snprintf(buf, sizeof buf, "%d.%03d", milli / 1000, milli % 1000); return buf;
    case 2: std::snprintf(buf, sizeof buf, "%g", milli / 1000.0); return buf;
    case 3: std::snprintf(buf, sizeof buf, "%.6f", std::ldexp(static_cast<double>(g() % 1000), -10)); return buf;
    case 4: std::snprintf(buf, sizeof buf, "%.17g", std::ldexp(static_cast<double>(g() >> 11), -53)); return buf;
    case 5: std::snprintf(buf, sizeof buf, "%.3e", milli / 1000.0); return buf;
    case 6: std::snprintf(buf, sizeof buf, "+%g", milli / 1000.0); return buf;
    case 7: std::snprintf(buf, sizeof buf, ".%03d", milli % 1000); return buf;
    case 8: return std::to_string(milli / 100) + ".";
    case 9: {  // a long decimal that needs the full conversion
      std::string s = "0.";
      for (int k = 0; k < 30 + static_cast<int>(g() % 40); ++k) s.push_back(static_cast<char>('0' + g() % 10));
      return s;
    }
    case 10: std::snprintf(buf, sizeof buf, "%dE-%d", milli, static_cast<int>(g() % 5)); return buf;
    default: std::snprintf(buf, sizeof buf, "%.4f", milli / 1000.0); return buf;
  }
}

std::string separator(std::mt19937_64& g) {
  static const char* const seps[] = {" ", " ", " ", " ", "\t", "  ", "\r", " \v ", "\f"};
  return seps[g() % (sizeof seps / sizeof seps[0])];
}

struct data_set {
  std::string text;
  std::vector<std::vector<double>> values;  // per record: every probability in order
};

data_set make_data(std::mt19937_64& g, int records, int individuals) {
  data_set d;
  for (int r = 0; r < records; ++r) {
    d.text += "1 m" + std::to_string(r) + " " + std::to_string(100 + r) + " A G";
    std::vector<double> v;
    for (int k = 0; k < 3 * individuals; ++k) {
      std::string t = token(g);
      v.push_back(std::strtod(t.c_str(), nullptr));
      d.text += separator(g) + t;
    }
    static const char* const ends[] = {"\n", "\n", "\n", "\r\n", " \t\n", "\n\n", "\n \r\n"};
    d.text += ends[r % 7];  // now and then blanks before the line end, or a blank line after it
    d.values.push_back(v);
  }
  return d;
}

}  // namespace

TEST(ProbReader, ValuesAreStrtodsAcrossRefills) {
  std::mt19937_64 g(7);
  const int individuals = 40;
  data_set d = make_data(g, 1600, individuals);
  ASSERT_GT(d.text.size(), 12u * gzstreambuf::buffer_size);
  temp_dir dir;
  write_plain(dir.file("g.txt"), d.text);
  write_gzip(dir.file("g.gz"), d.text);

  std::vector<char> all(individuals, 1), some(individuals, 1);
  for (int i = 0; i < individuals; i += 3) some[i] = 0;
  for (const char* name : {"g.txt", "g.gz"}) {
    for (const std::vector<char>* include : {&all, &some}) {
      SCOPED_TRACE(std::string(name) + (include == &all ? " all" : " some"));
      geno_reader r;
      ASSERT_TRUE(r.open(dir.file(name)));
      marker_data m;
      m.resize(individuals);
      for (size_t rec = 0; rec < d.values.size(); ++rec) {
        ASSERT_EQ(r.read_fields(m, individuals), record_status::ok) << rec;
        ASSERT_EQ(m.id2, "m" + std::to_string(rec));
        ASSERT_EQ(r.read_probabilities(m, *include), record_status::ok) << rec;
        int k = 0;
        for (int i = 0; i < individuals; ++i) {
          if (!(*include)[i]) continue;
          const double* want = &d.values[rec][3 * i];
          ASSERT_EQ(bits(m.p0[k]), bits(want[0])) << "record " << rec << " individual " << i;
          ASSERT_EQ(bits(m.p1[k]), bits(want[1])) << "record " << rec << " individual " << i;
          ASSERT_EQ(bits(m.p2[k]), bits(want[2])) << "record " << rec << " individual " << i;
          ++k;
        }
      }
      EXPECT_EQ(r.read_fields(m, individuals), record_status::end_of_file);
      EXPECT_TRUE(r.close());
    }
  }
}

// A malformed token placed so that it runs into a refill (and elsewhere) is
// an unreadable probability of its own record; so is a number cut off by the
// end of the data.
TEST(ProbReader, MalformedTokenIsUnreadableWhereverItFalls) {
  const int individuals = 30;
  // Records of short numbers, then one bad token: its offset moves so that
  // it starts just before, at and after a buffer boundary.
  auto one_record = [&](int r) {
    std::string s = "1 m" + std::to_string(r) + " 1 A G";
    for (int k = 0; k < 3 * individuals; ++k) s += (k % 2) ? " 0.998" : " 1";
    return s + "\n";
  };
  const std::string rec0 = one_record(0);
  temp_dir dir;
  for (const char* bad : {"0.5x", "1e", "+-1", "0.99999.1", "nan", "0.5\x01", "-0.5", "-1", "-1e-400",
                          "-0.0000000000000000000000000001"}) {
    for (int shift = -6; shift <= 2; ++shift) {
      SCOPED_TRACE(std::string("token [") + bad + "] shift " + std::to_string(shift));
      // Whole records up to about one buffer, then a record whose last token
      // is bad, positioned around the first refill boundary.
      std::string text;
      int r = 0;
      const size_t boundary = gzstreambuf::buffer_size - gzstreambuf::putback_size;
      while (text.size() + 2 * rec0.size() + 20 < boundary) text += one_record(r++);
      std::string last = one_record(r);
      last.erase(last.size() - 1);                     // newline
      last.erase(last.rfind(' ') + 1);                 // last token
      const long pad = static_cast<long>(boundary) - static_cast<long>(text.size() + last.size()) + shift;
      ASSERT_GT(pad, 0);
      last.insert(last.find(" A G") + 4, std::string(static_cast<size_t>(pad), ' '));
      text += last + bad + "\n";
      write_plain(dir.file("b.txt"), text);
      geno_reader rd;
      ASSERT_TRUE(rd.open(dir.file("b.txt")));
      marker_data m;
      m.resize(individuals);
      std::vector<char> all(individuals, 1);
      for (int k = 0; k < r; ++k) {
        ASSERT_EQ(rd.read_fields(m, individuals), record_status::ok);
        ASSERT_EQ(rd.read_probabilities(m, all), record_status::ok) << k;
      }
      ASSERT_EQ(rd.read_fields(m, individuals), record_status::ok);
      EXPECT_EQ(rd.read_probabilities(m, all), record_status::bad_probability);
      // The message names the token.
      const bool negative = bad[0] == '-';
      EXPECT_EQ(std::string(rd.failure()), negative ? std::string("probability [ ") + bad + " ] is negative"
                                                    : std::string("[ ") + bad + " ] is not a number");
      rd.close();
    }
  }
  // The data end after the last number with no newline: a complete record.
  // One number fewer: the line is too short.
  const std::string complete = rec0.substr(0, rec0.size() - 1);
  for (const auto& [text, want] : std::vector<std::pair<std::string, record_status>>{
           {complete, record_status::ok},
           {complete.substr(0, complete.rfind(' ')), record_status::wrong_count}}) {
    write_plain(dir.file("c.txt"), text);
    geno_reader rd;
    ASSERT_TRUE(rd.open(dir.file("c.txt")));
    marker_data m;
    m.resize(individuals);
    ASSERT_EQ(rd.read_fields(m, individuals), record_status::ok);
    EXPECT_EQ(rd.read_probabilities(m, std::vector<char>(individuals, 1)), want);
  }
}

// A line end anywhere among the numbers of a record, in any 64-byte block or
// just before or after a buffer refill, ends the record there: wrong_count
// with the number of fields that line holds and its line number; the records
// before it read in full. A line with a field more is found likewise.
TEST(ProbReader, LineEndsEndTheRecordWhereverTheyFall) {
  const int individuals = 40;
  auto one_record = [&](int r, int numbers) {
    std::string s = "1 m" + std::to_string(r) + " 1 A G";
    for (int k = 0; k < numbers; ++k) s += (k % 3) ? " 0.25" : " 0.5";
    return s;
  };
  const size_t boundary = gzstreambuf::buffer_size - gzstreambuf::putback_size;
  temp_dir dir;
  std::vector<char> all(individuals, 1), some(individuals, 1);
  some[0] = some[7] = 0;
  for (int numbers : {0, 1, 2, 3, 59, 64, 119, 3 * individuals - 1, 3 * individuals + 1, 3 * individuals + 7}) {
    for (int shift = -40; shift <= 40; shift += 3) {
      for (bool gz : {false, true}) {
        SCOPED_TRACE(std::to_string(numbers) + " numbers, shift " + std::to_string(shift) + (gz ? " gzip" : ""));
        // Whole records up to about one buffer, then a blank line, padding
        // that moves the short line's end around the refill boundary, and
        // the line itself, followed by one more record.
        std::string text;
        int r = 0;
        const size_t longest = one_record(99, 3 * individuals + 7).size();
        while (text.size() + 2 * longest + 100 < boundary) text += one_record(r++, 3 * individuals) + "\n";
        text += " \t\n";
        const std::string bad = one_record(r, numbers);
        const long pad = static_cast<long>(boundary) - static_cast<long>(text.size() + bad.size()) + shift;
        ASSERT_GT(pad, 0);
        text += std::string(static_cast<size_t>(pad), ' ') + bad + "\r\n" + one_record(r + 1, 3 * individuals) + "\n";
        const std::string name = dir.file(gz ? "l.gz" : "l.txt");
        if (gz)
          write_gzip(name, text);
        else
          write_plain(name, text);
        for (const std::vector<char>* include : {&all, &some}) {
          geno_reader rd;
          ASSERT_TRUE(rd.open(name));
          marker_data m;
          m.resize(individuals);
          for (int k = 0; k < r; ++k) {
            ASSERT_EQ(rd.read_fields(m, individuals), record_status::ok) << k;
            ASSERT_EQ(rd.read_probabilities(m, *include), record_status::ok) << k;
            ASSERT_EQ(rd.record_line(), k + 1);
          }
          ASSERT_EQ(rd.read_fields(m, individuals), record_status::ok);
          EXPECT_EQ(rd.read_probabilities(m, *include), record_status::wrong_count);
          EXPECT_EQ(rd.record_line(), r + 2);
          EXPECT_EQ(rd.line_fields(), 5 + numbers);
          rd.close();
        }
      }
    }
  }
}
