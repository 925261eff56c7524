/*
 * Builds the default failure record from the source's overridable error() and error_kind().
 */
#include "geno_source.h"

#include "geno_errors.h"

error_record geno_source::failure(const std::string& name, const std::string& removed) const {
  return cannot_read_genotype(name, error(), error_kind()).add(removed);
}
