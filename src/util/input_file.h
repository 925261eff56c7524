// Opening the named input files of a run (phenotype file, lists, hints): a
// directory or a file that cannot be opened is an error record of class
// cannot_open, in the words each file has always had.
#pragma once

#include <fstream>
#include <string>

#include "error.h"

// Opens `name` for reading; a directory is refused. The record says
// "<what> [ name ] is a directory, not a file", or "cannot open <how>" with
// the name and the system's reason below.
bool open_input_file(const std::string& name, const std::string& what, const std::string& how, std::ifstream& in,
                     error_record* err);

// Opens the list file of --only or --loci (`option`); the record says
// "cannot open inclusion list file (--<option> option)", with the name and
// the reason ("is a directory", the system's) below.
bool open_list_file(const std::string& name, const std::string& option, std::ifstream& in, error_record* err);

// Why `name` cannot be opened for reading, as the messages say it: "is a
// directory", the system's reason, or "could not be opened" when the system
// gives none.
std::string open_failure_reason(const std::string& name);

// Whether `name` can be read and is not a directory, judged without opening
// it: a FIFO opened and closed again could lose its writer.
bool readable_input(const std::string& name);
