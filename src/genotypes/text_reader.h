// The record reader of text genotype files (.gen, plain or gzip): the five
// text fields and the probability triples of one line at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gzstream.h"
#include "marker_data.h"

// Outcome of reading part of a genotype record.
enum class record_status {
  ok,              // the part was read
  end_of_file,     // the data ended cleanly before the first text field
  unexpected_end,  // the data failed inside the text fields, or zlib failed
  bad_probability, // a probability is unreadable or negative, or the data failed inside it
  wrong_count      // the line ends before, or goes on after, the fields of one record
};

// Reads whitespace-separated tokens straight from the stream buffer's memory
// and converts probabilities with std::from_chars. A record is one line: the
// text fields and the probabilities, then the line ends ('\n' or the end of
// the data; other white space before it is allowed). Lines holding only
// white space are passed over. One reader serves one file at a time; its
// scratch space is kept from file to file.
//
// A file has one of two layouts, told by its first record (layout()):
//   five text fields: id1 id2 pos alleleA alleleB (the Oxford .gen; PLINK 2's
//     --export oxford writes the chromosome as id1);
//   six text fields: chromosome, id, rsid, pos, alleleA, alleleB (PLINK 2's
//     --export oxford-v2), delivered as id1 = the chromosome, id2 = the rsid,
//     so that both exports of the same data give the same five fields.
// Every line of the file must have its layout.
class geno_reader {
 public:
  geno_reader();

  // Opens name as an igzstream. False when the stream is not good afterwards.
  bool open(const std::string& name);
  // Closes the file. False when zlib reported a failure at any point.
  bool close();
  bool is_open() { return in_.rdbuf()->is_open(); }

  // The text fields into m (id1, id2, pos, alleleA, alleleB), from the next
  // line that is not blank; `triples` is the number of triples a record
  // holds (the inclusion flags' count), which tells the layout at the first
  // record. end_of_file only when no field was read and the data ended
  // cleanly; wrong_count when the line ends before the last text field.
  record_status read_fields(marker_data& m, std::size_t triples);
  // One triple per inclusion flag; the triples of flagged (analysed)
  // individuals go, in order, into m.p0, m.p1, m.p2, which hold at least as
  // many entries as there are true flags. Then the line must end:
  // wrong_count when it ends before the last probability or holds more.
  record_status read_probabilities(marker_data& m, const std::vector<char>& include);

  // Text fields of the file's lines: 5, or 6 once a first record of six
  // was read.
  int text_fields() const { return text_fields_; }
  // The layout of a file whose first record line holds `fields` fields, the
  // fourth `fourth`, for records of `triples` triples: 6 when the line has
  // the six text fields and the triples exactly and its fourth field is a
  // whole number (the position; in a five-field line it is allele A), else 5.
  static int layout(std::int64_t fields, std::size_t triples, std::string_view fourth);

  // The line number in the file of the record being read (1 = first line).
  std::int64_t record_line() const { return record_line_; }
  // After wrong_count: the number of fields on that line.
  std::int64_t line_fields() const { return line_fields_; }

  // Lower level: the next token, wherever it is (line ends are passed over
  // and counted). 1 = token in *tok (valid until the next call), 0 = clean
  // end of data, -1 = the data failed, -2 = a token longer than
  // max_token_bytes (binary data, most likely; reading stops there).
  int next_token(std::string_view* tok);
  static constexpr std::size_t max_token_bytes = std::size_t(1) << 20;

  // Why the last reading failed, in a few words: the data failing, a token
  // that is no number or is negative ("[ x ] is not a number"); "" after a
  // clean end. A string, not a C string: a quoted token may hold a NUL byte.
  std::string failure();

  // The gzip member the last bytes read came from, and the member found
  // damaged (-1: none); see gzstreambuf. check_member() reads on to the end
  // of the current member after a record that could not be read, so that
  // damage there is known.
  int member() { return in_.rdbuf()->member(); }
  int damaged_member() { return in_.rdbuf()->damaged_member(); }
  void check_member() { in_.rdbuf()->finish_member(); }

  // For a reader that takes whole lines: passes over white space and line
  // ends to the start of the next record (1; 0 at a clean end of data, -1
  // when the data failed, as read_fields would find them), the stream
  // buffer itself, and the line end the caller consumed.
  int start_line() {
    const int r = skip_space(true);
    if (r == 1) record_line_ = line_;
    return r;
  }
  gzstreambuf& buffer() { return *in_.rdbuf(); }
  void count_line() { ++line_; }

 private:
  // Passes over white space. With lines, line ends too (counted); without,
  // it stops at a '\n' and returns 2. Otherwise 1 at a token, 0 at a clean
  // end of data, -1 when the data failed.
  int skip_space(bool lines);
  // The token that starts at the reading position; 1, -1 or -2 as next_token.
  int take_token(std::string_view* tok);
  // After the last probability: the rest of the line must be blank. Returns
  // ok (the line end consumed) or wrong_count (line_fields_ set).
  record_status end_line(std::int64_t fields_read);
  // Remembers a negative probability, or a token that is no number, for
  // failure().
  void note_negative(std::string_view tok);
  void note_not_a_number(std::string_view tok);
  // The first record of a file, read as a whole line of tokens to tell its
  // layout; its probabilities wait in first_values_ for read_probabilities,
  // which returns first_status_.
  record_status read_first(marker_data& m, std::size_t triples);

  igzstream in_;
  std::string scratch_;
  std::string detail_;  // what failure() says about a negative probability
  bool too_long_ = false;
  std::int64_t line_ = 1;         // line of the reading position
  std::int64_t record_line_ = 0;  // line of the current record
  std::int64_t line_fields_ = 0;
  int text_fields_ = 5;
  bool first_ = true;           // the next record is the file's first
  bool first_pending_ = false;  // read_probabilities takes the first record's values
  record_status first_status_ = record_status::ok;
  std::vector<double> first_values_;
  std::string skip_;            // the id field of a six-field line, not delivered
};

// Reads a probability as stream extraction into a double would for a plain
// decimal (one leading '+' allowed); the whole token must be the number.
// Written forms of infinity and not-a-number are rejected, as is overflow,
// and so is a negative number: a minus sign is allowed only before a zero
// ("-0", "-0.000").
bool parse_probability(std::string_view tok, double* v);
// True when a token read as the number v is a negative number: v below
// zero, or a nonzero mantissa written with a minus sign that rounded to zero.
bool is_negative_number(std::string_view tok, double v);
