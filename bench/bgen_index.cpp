// Writes FILE.bgi for a BGEN file, with the tests' index writer (the
// published schema: tables Variant and Metadata), for the --range rows of
// bench/threads.sh.
//
// usage: bench_bgen_index FILE.bgen
#include <cstdio>
#include <exception>

#include "unit/bgi_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.bgen\n", argv[0]);
    return 2;
  }
  try {
    bgi_test::write_index(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
