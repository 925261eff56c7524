// The error record: what went wrong (its class), what it is about (the file
// and the record in it), and the words. Readers and checks fill a record and
// return it; they print nothing. Framing ("!" lines on standard error) and
// the exit status are chosen in one place, report().
//
// A record is printed as a block:
//   !
//   ! <heading> <first line>
//   !<indent>   <each further line, under the first line's words>
//   !
// The heading is kept with the record because the messages are spelled two
// ways ("fatal error :" and "fatal error:"), and each keeps its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

enum class error_class {
  none,           // no error
  cannot_open,    // a file that cannot be opened or is not a file
  malformed,      // input that is not of its format (cut short, unreadable, damaged)
  inconsistent,   // input of its format that does not fit the rest of the run
  write_failure,  // an output that could not be written
  internal,       // a check of the program's own reckoning
};

struct error_record {
  error_class what = error_class::none;
  std::string heading = "fatal error :";  // as printed after "! "
  std::string file;                       // the file it is about, "" for none
  std::int64_t at = 0;                    // line, marker or record number in the file, 0 for none
  std::string snp;                        // the marker's identifier, when known
  std::vector<std::string> lines;         // the words: the first line, then each further line
  // How each further line is placed (parallel to lines; the first has none).
  enum class place : char { under, note, bare };
  std::vector<place> placing;
  int status = 0;                         // the exit status of a check that has its own, 0: the class's

  explicit operator bool() const { return what != error_class::none; }

  // A record of class `c` whose first line is `first`.
  static error_record make(error_class c, std::string first, std::string heading = "fatal error :");
  // One more line, placed under the first line's words; an empty line is left out.
  error_record& add(std::string line);
  // One more line as a note: "!" and blanks up to ": " under the heading's end.
  error_record& note(std::string line);
  // One more line after "! " alone.
  error_record& bare(std::string line);
  // What it is about, for the fuzz targets and the tests.
  error_record& about(std::string f, std::int64_t n = 0, std::string id = std::string());

  // The lines of the block between its "!" lines.
  std::vector<std::string> framed() const;
};

// Prints the record's block on standard error (standard output flushed
// first) and returns the exit status: the record's own, else its class's.
int report(const error_record& e);
// Several records in one block, each after a "!" line; the status of the
// first.
int report(const std::vector<error_record>& all);
// The exit status a run ends with after an error of class c.
int error_status(error_class c);

// A framed block on standard error ("!", the lines, "!") or a warning block
// on standard output, each written at once; the lines are given whole.
void error_block(std::initializer_list<std::string_view> lines);
void warning_block(std::initializer_list<std::string_view> lines);

// The text as a message shows it: every byte that is not printable text (a
// control character, a byte that is not part of a UTF-8 character, a C1
// control) as \xNN, so that binary data quoted from a file reach the
// console as text, NUL bytes and terminal controls included.
std::string printable(std::string_view text);

// A file that cannot be opened: "cannot open <what>", and below it the name
// with the reason ("[ name ] No such file or directory").
error_record cannot_open_file(const std::string& what, const std::string& name, const std::string& reason);

// An output file that could not be written; a non-empty `why` (the system's
// reason) is a second line.
error_record write_failed(const std::string& name, const char* why = "");
// Standard output that could not be written (a full disk, a closed pipe).
error_record write_failed_stdout();
