// Console conventions shared by every phase: information lines beginning with
// "#" on standard output, warning blocks framed by "!" lines on standard output,
// error blocks framed the same way on standard error. Every line is flushed as
// soon as it is complete.
#pragma once

#include <string>
#include <vector>

namespace console {

// One complete line on standard output (bytes that are not printable text
// as escapes, as in the warning and error blocks).
void line(const std::string& text);

// Text on standard output without a line end (a progress line ending in
// "\r"), flushed at once.
void progress(const std::string& text);

// A warning block on standard output: "!", the lines, "!".
void warning(const std::vector<std::string>& lines);

// An error block on standard error: "!", the lines, "!".
void error(const std::vector<std::string>& lines);

// Error blocks already framed ("!" lines included), on standard error as
// they are (the messages of a marker, written in marker order).
void error_text(const std::string& blocks);

// A number in the default stream format (six significant digits, trailing zeros
// dropped, "nan" and "inf" spelled as such).
std::string num(double v);

}  // namespace console
