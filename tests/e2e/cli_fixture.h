// End-to-end helpers: run the real korvaline binary in a fresh work directory
// and capture its standard output, standard error and exit status.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

namespace fs = std::filesystem;

struct result {
  std::string out;
  std::string err;
  int status = -1;  // exit status as a shell sees it (0..255)
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string fixture(const std::string& name) {
  return std::string(KORVALINE_FIXTURES) + "/" + name;
}

// Quotes one argument for /bin/sh.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// The build date and time in the banner change with every build: replace
// the two lines by fixed text so that whole outputs can be compared.
inline std::string mask_banner(const std::string& out) {
  std::istringstream in(out);
  std::ostringstream o;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!first) o << '\n';
    first = false;
    if (line.rfind("# source code last modified on ", 0) == 0)
      line = "# source code last modified on DATE";
    else if (line.rfind("# compiled at ", 0) == 0)
      line = "# compiled at TIME on DATE";
    o << line;
  }
  if (!out.empty() && out.back() == '\n') o << '\n';
  return o.str();
}

// A fresh directory per test, removed afterwards.
class work_dir {
 public:
  work_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "cli";
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / ("korvaline-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~work_dir() {
    std::error_code ec;
    if (!std::getenv("KORVALINE_KEEP")) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  void write(const std::string& name, const std::string& text) const { write_file(path_ / name, text); }
  std::string read(const std::string& name) const { return read_file(path_ / name); }

 private:
  fs::path path_;
};

// Runs the binary with the given arguments inside dir. stdin is /dev/null.
inline result run_in(const work_dir& dir, const std::vector<std::string>& args) {
  std::string cmd = "cd " + shell_quote(dir.path().string()) + " && " + shell_quote(KORVALINE_BIN);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  std::string out_file = (dir.path() / ".stdout").string();
  std::string err_file = (dir.path() / ".stderr").string();
  cmd += " </dev/null >" + shell_quote(out_file) + " 2>" + shell_quote(err_file);
  int rc = std::system(cmd.c_str());
  result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  r.out = read_file(out_file);
  r.err = read_file(err_file);
  return r;
}

// Lines of a text, without their newlines.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

// Fields of a results line, split at each single blank (empty fields kept).
inline std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  while (true) {
    const size_t sp = line.find(' ', start);
    f.push_back(line.substr(start, sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return f;
}

// True when the whole field reads as a finite number, stored in *v.
inline bool as_number(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(*v);
}

// A gzip member of text at the given level (0: stored blocks, so that byte k
// of the text sits at a known offset of the member).
inline std::string gzip(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Record r of a .gen file for n individuals, with varied three-decimal
// probabilities; records from..to of such a file.
inline std::string gen_record(int r, int n) {
  std::string s = "1 r" + std::to_string(r) + " " + std::to_string(1000 + r) + " A G";
  char buf[32];
  for (int k = 0; k < n; ++k) {
    const int a = (r * 37 + k * 11) % 900 + 50, b = (r * 13 + k * 29) % (950 - a);
    std::snprintf(buf, sizeof buf, " 0.%03d 0.%03d 0.%03d", a, b, 1000 - a - b);
    s += buf;
  }
  return s + "\n";
}

inline std::string gen_records(int from, int to, int n) {
  std::string s;
  for (int r = from; r <= to; ++r) s += gen_record(r, n);
  return s;
}

// The text of an output file, decompressed when its name ends in ".gz"
// ("(damaged)" appended when it does not decompress to its end).
inline std::string output_text(const work_dir& d, const std::string& name) {
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".gz") != 0) return d.read(name);
  gzFile f = gzopen(d.file(name).c_str(), "rb");
  if (f == nullptr) return "(cannot open)";
  std::string text;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return n == 0 ? text : text + "(damaged)";
}

// The binary started in the background in dir, with the signals as a shell
// starts a program in the foreground; its standard output and error go to
// tag.stdout and tag.stderr there.
inline pid_t start_in(const work_dir& d, const std::vector<std::string>& args, const std::string& tag = "c") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(d.path().c_str()) != 0) ::_exit(127);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open((tag + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open((tag + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(KORVALINE_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KORVALINE_BIN, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status of a spawned run as a shell sees it; without `block`, -1
// while it runs.
inline int wait_run(pid_t pid, bool block) {
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &st, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace cli
