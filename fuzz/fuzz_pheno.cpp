// Phenotype file reader with its selectors, the exclusion list, the hand-over
// into the run's arrays and the preparation.
//
// Input: a first line of option words, then the phenotype file. The first
// word that is not of the form k=v is the --npheno selector; "c=SEL" adds a
// covariate selector, "o" sets --ooops-line, "m=CODE" sets --missing-code and
// "x=ID" puts ID on the exclusion list.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "fuzz_common.h"
#include "phases.h"
#include "state.h"

namespace {

const std::string pheno_path = fuzz::scratch_path("pheno");
const std::string exclude_path = fuzz::scratch_path("exclude");

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > b) w.push_back(s.substr(b, i - b));
  }
  return w;
}

// Lines as std::getline counts them.
size_t line_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  if (!s.empty() && s.back() != '\n') ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view opts = nl == std::string_view::npos ? in : in.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  run_state st;
  st.cfg.pheno_file = pheno_path;
  std::string exclude_text;
  bool npheno_set = false;
  for (std::string_view w : words(opts)) {
    if (w == "o") {
      st.cfg.ooops_line = true;
    } else if (w.size() >= 2 && w[1] == '=' && (w[0] == 'c' || w[0] == 'm' || w[0] == 'x')) {
      std::string v(w.substr(2));
      if (w[0] == 'c' && st.cfg.ncovar.size() < 4) st.cfg.ncovar.push_back(v);
      if (w[0] == 'm') {
        st.cfg.missing_code_set = true;
        st.cfg.missing_code = v;
      }
      if (w[0] == 'x') {
        st.cfg.exclude_set = true;
        exclude_text += v + "\n";
      }
    } else if (!npheno_set) {
      st.cfg.npheno = std::string(w);
      npheno_set = true;
    }
  }
  fuzz::write_file(pheno_path, body);
  if (st.cfg.exclude_set) {
    st.cfg.exclude_file = exclude_path;
    fuzz::write_file(exclude_path, exclude_text);
  }

  if (read_phenotypes(st) != 0) return 0;

  const phenotype_data& ph = st.ph;
  const size_t lines = line_count(body);
  const size_t headers = st.cfg.ooops_line ? 2 : 1;
  FUZZ_CHECK(lines >= headers);
  FUZZ_CHECK(ph.include.size() == lines - headers);
  size_t analysed = 0;
  for (char f : ph.include) analysed += f != 0;
  FUZZ_CHECK(ph.n > 0 && analysed == static_cast<size_t>(ph.n));
  FUZZ_CHECK(ph.nc == static_cast<int>(st.cfg.ncovar.size()));
  const size_t N = static_cast<size_t>(ph.n);
  FUZZ_CHECK(ph.y.size() == N && ph.X.size() == N * static_cast<size_t>(ph.nc + 3));
  // Values are finite numbers: nothing that is not a number gets through.
  for (double v : ph.y) FUZZ_CHECK(std::isfinite(v));
  for (size_t k = 0; k < N * static_cast<size_t>(ph.nc); ++k) FUZZ_CHECK(std::isfinite(ph.X[k]));
  for (size_t i = 0; i < N; ++i) FUZZ_CHECK(ph.X[static_cast<size_t>(ph.nc) * N + i] == 1.0);

  if (prepare_phenotypes(st) != status_ok) return 0;
  // Prepared phenotypes are numbers: a run never goes on to write nan rows.
  FUZZ_CHECK(ph.resid.size() == N && ph.qq.size() == N);
  FUZZ_CHECK(std::isfinite(ph.rss) && std::isfinite(ph.syy_qq));
  for (size_t i = 0; i < N; ++i) FUZZ_CHECK(std::isfinite(ph.resid[i]) && std::isfinite(ph.qq[i]));
  return 0;
}
