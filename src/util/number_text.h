// Numbers as the results file and the console show them.
#pragma once

#include <string>

// Appends v in the default stream format (as `os << v` would) to s, with
// not-a-number spelled "nan" whatever its sign bit.
void append_number(std::string& s, double v);
// The same as a string of its own.
std::string number_text(double v);
