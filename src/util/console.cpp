#include "console.h"

#include <iostream>
#include <sstream>
#include <string_view>

#include "error.h"

namespace console {

// Names, identifiers and arguments reach these lines as the user or the
// file wrote them: a byte that is not printable text is written as an escape
// (\x1b), so that no line moves the terminal's cursor or changes its colours.
void line(const std::string& text) { std::cout << printable(text) << std::endl; }

// The "\r" that ends a progress line is its own, kept as it is.
void progress(const std::string& text) {
  const bool cr = !text.empty() && text.back() == '\r';
  std::cout << printable(std::string_view(text).substr(0, text.size() - cr)) << (cr ? "\r" : "");
  std::cout.flush();
}

void warning(const std::vector<std::string>& lines) {
  std::cout << "!" << std::endl;
  for (const auto& l : lines) std::cout << printable(l) << std::endl;
  std::cout << "!" << std::endl;
}

void error(const std::vector<std::string>& lines) {
  std::cout.flush();
  std::cerr << "!" << std::endl;
  for (const auto& l : lines) std::cerr << printable(l) << std::endl;
  std::cerr << "!" << std::endl;
}

void error_text(const std::string& blocks) {
  std::cout.flush();
  std::cerr << blocks;
  std::cerr.flush();
}

std::string num(double v) {
  std::ostringstream ss;
  ss << v;
  return ss.str();
}

}  // namespace console
