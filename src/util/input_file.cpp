#include "input_file.h"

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
  if (is_directory(name)) {
    *err = error_record::make(error_class::cannot_open, what + " [ " + name + " ] is a directory, not a file")
               .about(name);
    return false;
  }
  in.open(name);
  if (!in) {
    *err = error_record::make(error_class::cannot_open, "cannot open " + how).about(name);
    return false;
  }
  return true;
}

bool open_list_file(const std::string& name, const std::string& option, std::ifstream& in, error_record* err) {
  const bool dir = is_directory(name);
  if (!dir) in.open(name);
  if (!dir && in.is_open()) return true;
  *err = error_record::make(error_class::cannot_open, "cannot open inclusion list file (--" + option + " option)")
             .about(name);
  if (dir) err->add("[ " + name + " ] is a directory");
  return false;
}
