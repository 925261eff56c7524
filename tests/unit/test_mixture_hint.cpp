// Mixture hint files: a table of small files, what each records and what the
// reader reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "mixture.h"

namespace {

using dvec = std::vector<double>;

// One row of the table: the text to put in a file, the component count to ask for, and the
// outcome. Rows are filled by position, so the member order matters. Failing rows leave w, m and s
// empty, since those are compared only when ok is true. In missing, each name carries a leading
// space because the string is appended directly after "failed for:".
struct hint_case {
  const char* name;
  const char* text;
  int K;
  bool ok;
  dvec w, m, s;         // expected values when ok
  const char* missing;  // expected failure list otherwise
};

// Values pair with names by whitespace-separated token: in "pi1=0.3 0.9" the first token is the
// whole "pi1=0.3", so the expected weight is 0.9. Expected failure lists run component by
// component, pi before mu before sigma.
const hint_case cases[] = {
    {"separators", "pi1 <- 0.3 mu1 = -1 sigma1 0.5\npi2 = 0.7\nmu2 <- 1.5\nsigma2 2\n", 2, true,
     {0.3, 0.7}, {-1, 1.5}, {0.5, 2}, ""},
    {"value_on_later_line", "pi1\n\n=\n  0.25 mu1\n<- 0 sigma1 = <- = 1\n", 1, true, {0.25}, {0}, {1},
     ""},
    {"free_text_and_trailing_punctuation",
     "# start values\nweights: pi1 = 0.4, pi2 = 0.6;\nmeans mu1 = -2, mu2 = 2\nsigma1 = 1 sigma2 = 3\n",
     2, true, {0.4, 0.6}, {-2, 2}, {1, 3}, ""},
    {"glued_name_takes_next_token", "pi1=0.3 0.9 mu1 0 sigma1 1\n", 1, true, {0.9}, {0}, {1}, ""},
    {"word_starting_with_pi_eats_next_value", "pick 0.5 music 7 pi1 0.2 mu1 1 sigma1 1\n", 1, true,
     {0.2}, {1}, {1}, ""},
    {"later_value_replaces_earlier", "pi1 1 mu1 5 sigma1 1 mu1 -3\n", 1, true, {1}, {-3}, {1}, ""},
    {"components_beyond_K_ignored", "pi1 1 mu1 0 sigma1 1 pi2 0.5 mu2 9 sigma2 0 pi0 3\n", 1, true,
     {1}, {0}, {1}, ""},
    {"non_positive_pi_and_sigma_dropped",
     "pi1 0.5 mu1 0 sigma1 1 pi2 0.3 mu2 1 sigma2 = 0 pi3 = -0.1 mu3 2 sigma3 1\n", 3, false, {}, {},
     {}, " sigma2 pi3"},
    {"unreadable_value_is_consumed", "pi1 0.5 mu1 abc 0.1 sigma1 1\n", 1, false, {}, {}, {}, " mu1"},
    {"last_name_without_value", "pi1 1 mu1 0 sigma1\n", 1, false, {}, {}, {}, " sigma1"},
    {"empty_file", "", 2, false, {}, {}, {}, " pi1 mu1 sigma1 pi2 mu2 sigma2"},
};

class MixtureHint : public ::testing::TestWithParam<hint_case> {};

TEST_P(MixtureHint, Reads) {
  const hint_case& c = GetParam();
  // The process id and case name keep parallel runs and rows from sharing a file. The writing
  // stream is a temporary, so it is flushed and closed before the reader opens the path.
  const auto path = std::filesystem::temp_directory_path() /
                    ("korvaline-hint-" + std::to_string(::getpid()) + "-" + c.name);
  { std::ofstream(path) << c.text; }
  io_spec cfg;
  cfg.mix_hint_set = true;
  cfg.mix_hint_file = path.string();
  dvec w(c.K, 0), m(c.K, 0), s(c.K, 0);

  std::ostringstream out, err;
  // rdbuf returns the previous buffer, which must be put back before the local string streams are
  // destroyed and before an assertion can leave the test.
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  const bool ok = read_mix_hint(cfg, c.K, w, m, s);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  std::filesystem::remove(path);

  const std::string looking = "# looking for hints for [ " + std::to_string(c.K) +
                              " ] component mixture in [ " + path.string() + " ]\n";
  ASSERT_EQ(ok, c.ok);
  if (c.ok) {
    // Exact comparison: each parsed number must be the same double as the literal in the table.
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(err.str(), "");
    // rfind with position 0 can match only at the start, so this checks a prefix; the numbers
    // printed after it vary by row.
    EXPECT_EQ(out.str().rfind(looking + "# mixture hints parsed successfully\n#   pi1 = ", 0), 0u);
  } else {
    EXPECT_EQ(out.str(), looking);
    EXPECT_EQ(err.str(),
              std::string("!\n! error: mixture hint parsing failed for:") + c.missing + "\n!\n");
  }
}

// The row name becomes the test name suffix, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, MixtureHint, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MixtureHintFile, SuccessLinesAndMissingFile) {
  const auto path =
      std::filesystem::temp_directory_path() / ("korvaline-hint-" + std::to_string(::getpid()));
  { std::ofstream(path) << "pi1 0.25 mu1 -1.5 sigma1 0.5\npi2 0.75 mu2 0.5 sigma2 1.25\n"; }
  io_spec cfg;
  cfg.mix_hint_file = path.string();
  dvec w(2), m(2), s(2);
  std::ostringstream out, err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  // EXPECT rather than ASSERT here, as an early return would leave std::cout and std::cerr
  // pointing at destroyed buffers.
  EXPECT_TRUE(read_mix_hint(cfg, 2, w, m, s));
  std::filesystem::remove(path);
  EXPECT_FALSE(read_mix_hint(cfg, 2, w, m, s));
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);

  const std::string looking =
      "# looking for hints for [ 2 ] component mixture in [ " + path.string() + " ]\n";
  // Both calls write to the same streams, so the search line appears again after the success
  // lines, from the call made once the file was removed.
  EXPECT_EQ(out.str(), looking +
                           "# mixture hints parsed successfully\n"
                           "#   pi1 = 0.25 mu1 = -1.5 sigma1 = 0.5\n"
                           "#   pi2 = 0.75 mu2 = 0.5 sigma2 = 1.25\n" +
                           looking);
  EXPECT_EQ(err.str(), "!\n! fatal error : cannot open mixture hint file\n!               [ " + path.string() +
                           " ] No such file or directory\n!\n");
}

}  // namespace
