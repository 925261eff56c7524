// Line and word reading with a length limit, for the list and table readers:
// whatever bytes a file holds (binary data, /dev/zero), memory stays bounded
// and a read error is told apart from the end of the data.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

enum class read_result {
  ok,        // a line or word was read
  end,       // the data ended (nothing more was read)
  too_long,  // the line or word exceeds the limit; reading stops there
  failed     // the stream failed (a read error)
};

// Phenotype lines may hold many columns; words are identifiers.
constexpr std::size_t max_line_bytes = std::size_t(16) << 20;
constexpr std::size_t max_word_bytes = std::size_t(1) << 20;

// One line without its newline, as std::getline reads it: a last line
// without a newline counts, an empty end of data is `end`.
read_result read_line(std::istream& in, std::string& line, std::size_t max = max_line_bytes);

// One word separated by white space (blank, tab, newline, vertical tab, form
// feed, carriage return), as stream extraction into a string reads it.
read_result read_word(std::istream& in, std::string& word, std::size_t max = max_word_bytes);
