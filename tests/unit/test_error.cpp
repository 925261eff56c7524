// Messages show bytes that are not printable text as escapes: control
// characters, bytes that are no part of a UTF-8 character and C1 controls
// become \xNN, UTF-8 text stays as it is; every line of a framed error
// record is shown so.
#include <gtest/gtest.h>

#include <string>

#include "error.h"

TEST(Printable, EscapesWhatIsNotText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text [ a.gen ]", "plain text [ a.gen ]"},
      {std::string("NUL\0and tab\tand CR\r", 19), "NUL\\x00and tab\\x09and CR\\x0d"},
      {"\x1b[31mred", "\\x1b[31mred"},                            // a terminal control sequence
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                          // C1 control (CSI) in UTF-8
      {"lone \x80 and cut \xc3", "lone \\x80 and cut \\xc3"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
      {"\x7f", "\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(Printable, FramedRecordsShowEscapes) {
  const error_record e = error_record::make(error_class::malformed, std::string("snp [ a\0b ]", 11)).add("id \x01");
  const std::vector<std::string> want = {"! fatal error : snp [ a\\x00b ]", "!               id \\x01"};
  EXPECT_EQ(e.framed(), want);
}
