#include "console.h"

#include <iostream>
#include <sstream>

#include "error.h"

namespace console {

void line(const std::string& text) { std::cout << text << std::endl; }

void progress(const std::string& text) {
  std::cout << text;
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
