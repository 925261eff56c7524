/*
 * Reads lines and words byte by byte from the stream buffer, so the length limit is checked before
 * each byte is stored. Stream flags are set by hand, and the good() test at the next call turns
 * them into end or failed.
 */
#include "bounded_read.h"

#include <exception>

namespace {

inline bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

using traits = std::char_traits<char>;

}  // namespace

// The stream buffer is read directly. A file buffer may throw on a read error;
// that, like a stream already failed, is `failed`, with the stream's bad flag.
read_result read_line(std::istream& in, std::string& line, std::size_t max) {
  line.clear();
  if (!in.good()) return in.bad() ? read_result::failed : read_result::end;
  std::streambuf* sb = in.rdbuf();
  try {
    for (;;) {
      const int c = sb->sbumpc();
      if (c == traits::eof()) {
        in.setstate(std::ios::eofbit);
        return line.empty() ? read_result::end : read_result::ok;
      }
      if (c == '\n') return read_result::ok;
      // Tested after the newline, so a line of exactly max bytes is ok; the byte that breaks the
      // limit is already consumed.
      if (line.size() >= max) return read_result::too_long;
      line.push_back(static_cast<char>(c));
    }
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);
    return read_result::failed;
  }
}

read_result read_word(std::istream& in, std::string& word, std::size_t max) {
  word.clear();
  if (!in.good()) return in.bad() ? read_result::failed : read_result::end;
  std::streambuf* sb = in.rdbuf();
  try {
    int c;
    while ((c = sb->sgetc()) != traits::eof() && is_space(c)) sb->sbumpc();
    for (;;) {
      if (c == traits::eof()) {
        in.setstate(std::ios::eofbit);
        return word.empty() ? read_result::end : read_result::ok;
      }
      // The separator is only peeked at and stays in the buffer, so a read_line after the last
      // word of a line still finds that line's newline.
      if (is_space(c)) return read_result::ok;
      if (word.size() >= max) return read_result::too_long;
      word.push_back(static_cast<char>(c));
      c = sb->snextc();
    }
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);
    return read_result::failed;
  }
}
