/*
 * Builds error records and turns them into console text and an exit status. A record starts in
 * make(), gains lines through calls that return the record itself so they can be chained, and
 * prints nothing until report() has framed() lay it out and escape it through printable(). Blocks
 * are assembled as whole strings before they reach a stream, and those for standard error flush
 * standard output first, which keeps the two in order.
 */
#include "error.h"

#include <iostream>

#include "exit_status.h"

// The first line gets a placing entry too, though framed() ignores it, so that both vectors share
// one index.
error_record error_record::make(error_class c, std::string first, std::string heading) {
  error_record e;
  e.what = c;
  e.heading = std::move(heading);
  e.lines.push_back(std::move(first));
  e.placing.push_back(place::under);
  return e;
}

error_record& error_record::add(std::string line) {
  // write_failed() relies on this: its default empty reason adds no second line.
  if (line.empty()) return *this;
  lines.push_back(std::move(line));
  placing.push_back(place::under);
  return *this;
}

error_record& error_record::note(std::string line) {
  lines.push_back(std::move(line));
  placing.push_back(place::note);
  return *this;
}

error_record& error_record::bare(std::string line) {
  lines.push_back(std::move(line));
  placing.push_back(place::bare);
  return *this;
}

error_record& error_record::about(std::string f, std::int64_t n, std::string id) {
  file = std::move(f);
  at = n;
  snp = std::move(id);
  return *this;
}

namespace {

// The length of the UTF-8 character of printable text starting at t[i], 0
// when the bytes there are not one (a lone byte of 0x80 or more, an overlong
// form, a surrogate, a C1 control).
std::size_t utf8_char(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // the range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    if (c == 0xc2) lo = 0xa0;  // U+0080..U+009F are controls
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    // e0 below a0 and f0 below 90 would be overlong, ed above 9f a surrogate, f4 above 8f beyond
    // U+10FFFF.
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // The length is tested first, so a character cut off by the end of the text is refused without
  // reading past it.
  if (i + n > t.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
  return n;
}

}  // namespace

std::string printable(std::string_view text) {
  // Printable ASCII returns unchanged; tabs and newlines stop the scan too, so quoted text cannot
  // break a block's lines.
  std::size_t i = 0;
  while (i < text.size() && text[i] >= 0x20 && text[i] < 0x7f) ++i;
  if (i == text.size()) return std::string(text);
  static const char hex[] = "0123456789abcdef";
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (const std::size_t n = c >= 0x80 ? utf8_char(text, i) : 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // One byte is escaped and the scan resumes at the next: c2 85 becomes \xc2\x85, while c3 a9 is
    // copied whole.
    out += "\\x";
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
    ++i;
  }
  return out;
}

std::vector<std::string> error_record::framed() const {
  std::vector<std::string> out;
  out.reserve(lines.size());
  // "! " and the heading with its blank: the further lines start under the
  // first line's words.
  const std::string lead = "! " + heading + " ";
  // With "fatal error :" the lead has 16 characters, under is "!" and 15 blanks, and note is "!",
  // 13 blanks and ": ", its colon below the heading's. An empty heading still leaves 3 characters,
  // so neither subtraction wraps.
  const std::string under = "!" + std::string(lead.size() - 1, ' ');
  const std::string note = "!" + std::string(lead.size() - 3, ' ') + ": ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const place p = i < placing.size() ? placing[i] : place::under;
    // The temporary "! " makes the whole conditional a temporary, which the reference keeps alive
    // until the line is built.
    const std::string& indent = i == 0 ? lead : p == place::note ? note : p == place::bare ? std::string("! ") : under;
    out.push_back(indent + printable(lines[i]));
  }
  return out;
}

namespace {

int report_status(const error_record& e) { return e.status != 0 ? e.status : error_status(e.what); }

}  // namespace

int error_status(error_class c) {
  // Without a default label, compilers can warn when a new class is not listed here.
  switch (c) {
    case error_class::none:
      return status_ok;
    case error_class::cannot_open:
    case error_class::malformed:
    case error_class::inconsistent:
    case error_class::write_failure:
    case error_class::internal:
      break;
  }
  return status_fatal;
}

namespace {

void write_block(std::ostream& os, const std::string* first, std::size_t n) {
  std::string s = "!\n";
  for (std::size_t i = 0; i < n; ++i) {
    s += first[i];
    s.push_back('\n');
  }
  s += "!\n";
  os << s;
  os.flush();
}

}  // namespace

int report(const error_record& e) {
  const std::vector<std::string> l = e.framed();
  std::cout.flush();
  write_block(std::cerr, l.data(), l.size());
  return report_status(e);
}

int report(const std::vector<error_record>& all) {
  std::string s;
  for (const error_record& e : all)
    for (const std::string& l : e.framed()) s += "!\n" + l + "\n";
  s += "!\n";
  std::cout.flush();
  std::cerr << s;
  std::cerr.flush();
  // An empty list counts as success, although its closing "!" is still printed.
  return all.empty() ? status_ok : report_status(all.front());
}

void error_block(std::initializer_list<std::string_view> lines) {
  std::cout.flush();
  std::vector<std::string> l;
  for (std::string_view v : lines) l.push_back(printable(v));
  write_block(std::cerr, l.data(), l.size());
}

void warning_block(std::initializer_list<std::string_view> lines) {
  std::vector<std::string> l;
  for (std::string_view v : lines) l.push_back(printable(v));
  write_block(std::cout, l.data(), l.size());
}

error_record write_failed_stdout() {
  return error_record::make(error_class::write_failure, "could not write standard output");
}

error_record write_failed(const std::string& name, const char* why) {
  return error_record::make(error_class::write_failure, "could not write output file [ " + name + " ]")
      .add(why)
      .about(name);
}

error_record cannot_open_file(const std::string& what, const std::string& name, const std::string& reason) {
  return error_record::make(error_class::cannot_open, "cannot open " + what)
      .add("[ " + name + " ] " + reason)
      .about(name);
}
