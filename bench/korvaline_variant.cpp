// korvaline with another way of reading gzip files, for the benchmarks:
//   korvaline_variant fast|zlib thread|nothread KORVALINE-ARGUMENTS...
// fast/zlib: the inflater; thread/nothread: inflation on a second thread.
// Everything else is the program itself.
#include <cstdio>
#include <cstring>

#include "gzstream.h"
#include "run.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "fast") != 0 && std::strcmp(argv[1], "zlib") != 0) ||
      (std::strcmp(argv[2], "thread") != 0 && std::strcmp(argv[2], "nothread") != 0)) {
    std::fprintf(stderr, "usage: %s fast|zlib thread|nothread KORVALINE-ARGUMENTS...\n", argv[0]);
    return 2;
  }
  gzstreambuf::read_options o;
  o.fast_inflate = std::strcmp(argv[1], "fast") == 0;
  o.background = std::strcmp(argv[2], "thread") == 0;
  gzstreambuf::set_default_read_options(o);
  argv[2] = argv[0];
  return run(argc - 2, argv + 2);
}
