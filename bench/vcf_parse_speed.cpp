// One thread's decoding of VCF text lines, held in memory, as the scan's
// workers decode them:
//
//   bench_vcf_parse_speed FILE [LINES] [ROUNDS]
//
// FILE: a VCF file, plain or bgzipped (its first LINES data lines are read,
// 500 by default, every sample analysed). It times, best of ROUNDS (5)
// passes, vcf_source::parse_line on each line (the reader's own parser of
// the columns, GT and GP or DS, then the triples put in place) and prints
// nanoseconds per sample.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vcf_source.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [LINES] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const long want = argc > 2 ? std::atol(argv[2]) : 500;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  vcf_source src;
  if (!src.open(argv[1])) {
    std::fprintf(stderr, "%s\n", src.error().c_str());
    return 1;
  }
  const int n = static_cast<int>(src.sample_count());
  std::vector<int> dest(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) dest[static_cast<std::size_t>(j)] = j;
  src.set_mapping(dest);
  line_source* lines = src.lines();
  if (lines == nullptr) {
    std::fprintf(stderr, "the file is not read line by line\n");
    return 1;
  }
  std::vector<std::string> held;
  std::string bytes;
  int member = -1;
  while (static_cast<long>(held.size()) < want && lines->next_line(bytes, &member) == line_source::line_read::line)
    held.push_back(bytes);
  if (held.empty()) return 1;
  marker_data m;
  m.resize(n);
  std::unique_ptr<parse_scratch> scratch = lines->make_scratch();
  double best = 1e30, sum = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t = std::chrono::steady_clock::now();
    for (const std::string& s : held) {
      if (!lines->parse_line(s, m, scratch.get())) {
        std::fprintf(stderr, "a line is not taken by the parser\n");
        return 1;
      }
      sum += m.p1[0];
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  const double samples = static_cast<double>(n) * static_cast<double>(held.size());
  std::printf("%zu lines of %d samples (check %.6g)\n", held.size(), n, sum);
  std::printf("parse_line  %.2f ns per sample\n", best / samples * 1e9);
  return 0;
}
