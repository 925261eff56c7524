/*
 * Composes the messages for genotype files that fail to open, to read or to hold the expected
 * fields. Each function returns a finished record and prints nothing: it sets an error class and
 * first line, chains further lines, then attaches the file name and, where known, the record
 * number and variant.
 */
#include "geno_errors.h"

#include "input_file.h"

error_record cannot_open_genotype(const std::string& name) {
  return cannot_open_file("genotype file", name, open_failure_reason(name));
}

error_record cannot_read_genotype(const std::string& name, const std::string& why, error_class c) {
  return error_record::make(c, "cannot read genotype file [ " + name + " ]").add(why).about(name);
}

// The text reader's messages are headed "fatal error:". The line about
// removed rows follows the line saying what failed, and only that line.
error_record unexpected_termination(const std::string& name, const std::string& why,
                                    const std::string& removed) {
  return error_record::make(error_class::malformed, "unexpected termination of [ " + name + " ]", "fatal error:")
      .add(why)
      .add(why.empty() ? std::string() : removed)
      .about(name);
}

// `removed` is dropped when `why` is empty, since it only makes sense after the line that says
// what failed.
error_record bad_probability(const std::string& name, std::int64_t record, const std::string& id2,
                             const std::string& why, const std::string& removed) {
  return error_record::make(error_class::malformed, "unexpected failure reading file [ " + name + " ]",
                            "fatal error:")
      .add("part way through line " + std::to_string(record) + " snp " + id2)
      .add(why)
      .add(why.empty() ? std::string() : removed)
      .about(name, record, id2);
}

error_record wrong_field_count(const std::string& name, std::int64_t line, const std::string& id2,
                               std::int64_t fields, std::int64_t expected, const char* counted, int text) {
  // With `text` 5 and `expected` 300, a line of 4 fields reads "has 4 fields, expected 5 text
  // fields and 300 probabilities"; one of 6 fields names the variant and reads "has 1 probability,
  // expected 300". A line of exactly 5 fields takes the second form with "0 probabilities".
  std::string l1 = "genotype file [ " + name + " ] line " + std::to_string(line);
  if (fields < text)
    l1 += " has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") + ", expected " +
          std::to_string(text) + " text fields and " + std::to_string(expected) + " probabilities";
  else
    l1 += " snp " + id2 + " has " + std::to_string(fields - text) +
          (fields == text + 1 ? " probability, expected " : " probabilities, expected ") + std::to_string(expected);
  // `expected` counts three values per individual, so 300 is reported as 100; the division relies
  // on it being a multiple of 3.
  return error_record::make(error_class::inconsistent, l1, "fatal error:")
      .add("(3 probabilities for each of the " + std::to_string(expected / 3) + " " + counted + ")")
      .about(name, line, id2);
}
