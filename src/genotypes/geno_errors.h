// The errors of genotype files as error records: the messages of the text
// record reader and of the checks before the scan. Each builds the record;
// report() prints it.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

// A genotype file that cannot be opened, with the reason on the second line
// (a directory, the system's reason, or "could not be opened"). The name is
// on the second line: files are checked before the scan announces any.
error_record cannot_open_genotype(const std::string& name);
// A file whose format reader failed: the file, then the reader's words.
error_record cannot_read_genotype(const std::string& name, const std::string& why,
                                  error_class c = error_class::malformed);

// A text file whose data end or fail inside a record. A non-empty `why`
// (geno_reader::failure) adds a line saying what failed; a non-empty
// `removed` (what became of the rows of a damaged gzip member) a further one
// after it.
error_record unexpected_termination(const std::string& name, const std::string& why = "",
                                    const std::string& removed = "");
// A probability that cannot be read, or the data failing inside it.
error_record bad_probability(const std::string& name, std::int64_t record, const std::string& id2,
                             const std::string& why = "", const std::string& removed = "");
// A line that does not hold exactly one record: `fields` fields where the
// `text` text fields (5, or 6 in a file of that layout) and `expected`
// probabilities belong (id2 is named when the line holds all text fields);
// `counted` names what the triples are counted by.
error_record wrong_field_count(const std::string& name, std::int64_t line, const std::string& id2,
                               std::int64_t fields, std::int64_t expected,
                               const char* counted = "data lines of the phenotype file", int text = 5);
