// Reading baselines for the genotype scan benchmark.
//   read_baseline extract FILE N   every token by formatted extraction (>>) over igzstream
//   read_baseline parse FILE N     the scan's record reader only (tokens + from_chars)
//   read_baseline inflate FILE     decompression only (bytes through the stream buffer)
// N is the number of individuals per record. Prints records and a checksum.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text_reader.h"
#include "gzstream.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const char* name = argv[2];
  const int n = argc > 3 ? std::atoi(argv[3]) : 0;
  double sum = 0;
  long records = 0;
  if (mode == "extract") {
    igzstream in(name);
    if (!in.good()) return 1;
    std::string f[5];
    std::vector<double> p(3 * static_cast<size_t>(n));
    while (in >> f[0] >> f[1] >> f[2] >> f[3] >> f[4]) {
      for (double& v : p)
        if (!(in >> v)) return 1;
      sum += p[0];
      ++records;
    }
  } else if (mode == "parse") {
    geno_reader r;
    if (!r.open(name)) return 1;
    marker_data m;
    m.resize(n);
    std::vector<char> include(n, 1);
    while (r.read_fields(m) == record_status::ok) {
      if (r.read_probabilities(m, include) != record_status::ok) return 1;
      sum += m.p0[0];
      ++records;
    }
  } else if (mode == "inflate") {
    igzstream in(name);
    if (!in.good()) return 1;
    gzstreambuf& b = *in.rdbuf();
    while (b.refill()) {
      sum += static_cast<unsigned char>(*b.next());
      records += b.end() - b.next();
      b.skip_to(b.end());
    }
  } else {
    return 2;
  }
  std::printf("%ld %.6g\n", records, sum);
  return 0;
}
