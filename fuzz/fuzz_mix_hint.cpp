// Mixture hint reader. Input: one byte choosing K (1 to 6), then the file.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fuzz_common.h"
#include "mixture.h"

namespace {
const std::string hint_path = fuzz::scratch_path("hint");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int K = 1 + data[0] % 6;
  fuzz::write_file(hint_path, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  io_spec cfg;
  cfg.mix_hint_set = true;
  cfg.mix_hint_file = hint_path;
  std::vector<double> w(K, -7), m(K, -7), s(K, -7);
  if (!read_mix_hint(cfg, K, w, m, s)) return 0;
  // Every entry was given: weights and standard deviations positive, all finite.
  for (int k = 0; k < K; ++k) {
    FUZZ_CHECK(w[k] > 0 && std::isfinite(w[k]));
    FUZZ_CHECK(s[k] > 0 && std::isfinite(s[k]));
    FUZZ_CHECK(std::isfinite(m[k]));
  }
  return 0;
}
