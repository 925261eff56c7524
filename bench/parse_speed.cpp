// One thread's parsing of text genotype lines against a plain per-token digit
// loop, on the same lines held in memory:
//
//   bench_parse_speed FILE N [LINES] [ROUNDS]
//
// FILE: a .gen text file of N individuals per line (the first LINES lines
// are read, 2000 by default). It times, best of ROUNDS (5) passes:
//   digits  a loop that passes over blanks and sums the digits of each token
//           into an integer (no checks, no conversion to the exact double);
//   parse   the scan's worker parser (text_source::parse_line): token
//           finding, the five text fields, every probability converted and
//           checked, the triples put in place;
// and prints nanoseconds per probability and the ratio parse / digits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "text_source.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The digit loop: blanks are ' ' only, a token ends at the first byte <= ' '.
long long digit_loop(const std::string& s) {
  const char* p = s.data();
  const char* e = p + s.size() - text_source::line_padding - 1;
  long long sum = 0;
  while (p < e) {
    while (p < e && *p == ' ') ++p;
    unsigned v = 0;
    while (static_cast<unsigned char>(*p) > ' ') {
      const unsigned d = static_cast<unsigned>(*p - '0');
      if (d < 10) v = v * 10 + d;
      ++p;
    }
    sum += v;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE N [LINES] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[2]);
  const long want = argc > 3 ? std::atol(argv[3]) : 2000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  std::ifstream in(argv[1]);
  std::vector<std::string> lines;
  std::string l;
  while (static_cast<long>(lines.size()) < want && std::getline(in, l)) {
    l.push_back('\n');
    l.append(text_source::line_padding, '\0');
    lines.push_back(l);
  }
  if (lines.empty()) return 1;
  text_source src;
  std::vector<int> dest(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) dest[static_cast<size_t>(j)] = j;
  src.set_mapping(dest);
  marker_data m;
  m.resize(n);

  double best_digits = 1e30, best_parse = 1e30;
  long long check = 0;
  double sum = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t = std::chrono::steady_clock::now();
    for (const std::string& s : lines) check += digit_loop(s);
    best_digits = std::min(best_digits, seconds_since(t));
    t = std::chrono::steady_clock::now();
    for (const std::string& s : lines) {
      if (!src.parse_line(s, m, nullptr)) {
        std::fprintf(stderr, "a line does not parse\n");
        return 1;
      }
      sum += m.p1[0];
    }
    best_parse = std::min(best_parse, seconds_since(t));
  }
  const double tokens = 3.0 * n * static_cast<double>(lines.size());
  std::printf("%zu lines, %.0f probabilities (checks %lld %.6g)\n", lines.size(), tokens, check, sum);
  std::printf("digit loop  %.2f ns per probability\n", best_digits / tokens * 1e9);
  std::printf("parse_line  %.2f ns per probability\n", best_parse / tokens * 1e9);
  std::printf("parse_line / digit loop  %.2f\n", best_parse / best_digits);
  return 0;
}
