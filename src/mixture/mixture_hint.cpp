// Start values of the mixture from a hint file: a stream of assignments such as
// "pi1 = 0.3", "mu2 <- -1.5" or "sigma1 0.8", with free text in between.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "input_file.h"
#include "bounded_read.h"
#include "config.h"
#include "console.h"
#include "error.h"
#include "mixture.h"

namespace {

// Splits the hint file into whitespace-separated tokens and runs them through a small state
// machine: a name token sets the pending entry, optional assignment signs are skipped, and the
// next token is taken as its value. Accepted values go straight into the caller's vectors, which
// must already hold K elements, while separate flags record which ones were given. Success needs
// all 3K flags, so after a failure the vectors may be partly overwritten.
enum class entry { none, weight, mean, sd };

// A value token read as stream extraction reads a double: the longest numeric
// prefix counts; false when the token does not start with a number.
bool read_value(const std::string& token, double* v) {
  // The rest of the token is ignored, so "0.3;" gives 0.3; on failure *v is left untouched.
  std::istringstream in(token);
  double x;
  if (!(in >> x)) return false;
  *v = x;
  return true;
}

}  // namespace

namespace {

// The assignments found so far: a name ("pi1", "mu2", "sigma1", the number
// possibly in the next token) waits for its value, "=" and "<-" between
// them passed over.
struct hint_parse {
  int K;
  std::vector<double>& weights;
  std::vector<double>& means;
  std::vector<double>& sds;
  std::vector<char> have_w, have_m, have_s;
  entry pending = entry::none;
  std::string number_text;

  hint_parse(int k, std::vector<double>& w, std::vector<double>& m, std::vector<double>& s)
      : K(k), weights(w), means(m), sds(s), have_w(k, 0), have_m(k, 0), have_s(k, 0) {}

  void take(const std::string& token) {
    if (pending == entry::none) {
      if (token.compare(0, 2, "pi") == 0) {
        pending = entry::weight;
        number_text = token.substr(2);
      } else if (token.compare(0, 2, "mu") == 0) {
        pending = entry::mean;
        number_text = token.substr(2);
      } else if (token.compare(0, 5, "sigma") == 0) {
        pending = entry::sd;
        number_text = token.substr(5);
      }
      return;
    }
    if (token == "=" || token == "<-") return;

    // The value of the pending name: consumed whether or not it is recorded.
    const long j = std::atol(number_text.c_str());
    double v;
    if (j >= 1 && j <= K && read_value(token, &v)) {
      const int k = (int)j - 1;
      if (pending == entry::weight && v > 0) {
        weights[k] = v;
        have_w[k] = 1;
      } else if (pending == entry::mean) {
        means[k] = v;
        have_m[k] = 1;
      } else if (pending == entry::sd && v > 0) {
        sds[k] = v;
        have_s[k] = 1;
      }
    }
    pending = entry::none;
  }

  // The names not given a value, each after a blank ("" when none).
  std::string missing() const {
    std::string m;
    for (int k = 0; k < K; ++k) {
      const std::string num = std::to_string(k + 1);
      if (!have_w[k]) m += " pi" + num;
      if (!have_m[k]) m += " mu" + num;
      if (!have_s[k]) m += " sigma" + num;
    }
    return m;
  }
};

bool open_hint_file(const io_spec& cfg, std::ifstream& in) {
  error_record e;
  if (open_input_file(cfg.mix_hint_file, "mixture hint file", "mixture hint file", in, &e)) return true;
  report(e);
  return false;
}

}  // namespace

bool read_mix_hint(const io_spec& cfg, int K, std::vector<double>& weights,
                   std::vector<double>& means, std::vector<double>& sds) {
  console::line("# looking for hints for [ " + std::to_string(K) + " ] component mixture in [ " + cfg.mix_hint_file +
                " ]");
  std::ifstream in;
  if (!open_hint_file(cfg, in)) return false;
  hint_parse hints(K, weights, means, sds);
  std::string line;
  read_result r;
  while ((r = read_line(in, line)) == read_result::ok) {
    std::size_t pos = 0;
    for (;;) {
      while (pos < line.size() && std::isspace((unsigned char)line[pos])) ++pos;
      if (pos >= line.size()) break;
      std::size_t end = pos;
      while (end < line.size() && !std::isspace((unsigned char)line[end])) ++end;
      hints.take(line.substr(pos, end - pos));
      pos = end;
    }
  }
  in.close();
  if (r != read_result::end) {
    report(error_record::make(error_class::malformed,
                              r == read_result::too_long
                                  ? "mixture hint file has a line longer than " + std::to_string(max_line_bytes) + " bytes"
                                  : "could not read mixture hint file [ " + cfg.mix_hint_file + " ]")
               .about(cfg.mix_hint_file));
    return false;
  }
  const std::string missing = hints.missing();
  if (!missing.empty()) {
    report(error_record::make(error_class::malformed, "mixture hint parsing failed for:" + missing, "error:")
               .about(cfg.mix_hint_file));
    return false;
  }
  console::line("# mixture hints parsed successfully");
  for (int k = 0; k < K; ++k) console::line(component_line(k, weights[k], means[k], sds[k]));
  return true;
}
