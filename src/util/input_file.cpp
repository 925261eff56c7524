/*
 * Opens named input files and explains failures; each opener writes its error record only when it
 * returns false, with the system's reason worked out afterwards by open_failure_reason().
 */
#include "input_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

bool is_directory(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_directory(name, ec);
}

}  // namespace

bool open_input_file(const std::string& name, const std::string& what, const std::string& how, std::ifstream& in,
                     error_record* err) {
  // Tested before opening, because on Linux a directory can open as a stream and fail only when
  // read.
  if (is_directory(name)) {
    *err = error_record::make(error_class::cannot_open, what + " [ " + name + " ] is a directory, not a file")
               .about(name);
    return false;
  }
  in.open(name);
  if (!in) {
    *err = cannot_open_file(how, name, open_failure_reason(name));
    return false;
  }
  return true;
}

bool open_list_file(const std::string& name, const std::string& option, std::ifstream& in, error_record* err) {
  // The stream must arrive closed, since is_open() alone decides success.
  if (!is_directory(name)) in.open(name);
  if (in.is_open()) return true;
  *err = cannot_open_file("inclusion list file (--" + option + " option)", name, open_failure_reason(name));
  return false;
}

std::string open_failure_reason(const std::string& name) {
  if (is_directory(name)) return "is a directory";
  // access() repeats the permission check to obtain a fresh errno; if it passes, the generic
  // wording below is used.
  if (::access(name.c_str(), R_OK) != 0) return std::strerror(errno);
  return "could not be opened";
}

bool readable_input(const std::string& name) { return !is_directory(name) && ::access(name.c_str(), R_OK) == 0; }
