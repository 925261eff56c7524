// The index beside a BGEN file (FILE.bgi): an SQLite database whose table
// Variant holds one row per marker block (chromosome, position, rsid,
// number_of_alleles, allele1, allele2, file_start_position, size_in_bytes),
// and whose optional table Metadata names the file it was made for (its size
// and first 1000 bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct bgi_row {
  std::string chrom, rsid, allele1, allele2;
  std::int64_t pos = 0;
  std::int64_t alleles = 0;
  std::int64_t offset = 0, size = 0;  // the block's first byte and its length
};

// Reads the rows of the index at `path` in file order (by
// file_start_position; rows of the same position in the table's order). When the index has a Metadata table, its file size
// and first bytes must be those of the file (`file_size`, `first_bytes`: the
// file's first 1000 bytes, or all of a shorter file). False with *why set
// (a few words, without the index's name) when the index cannot be read or
// was made for another file. `rows_hint`: the number of rows expected (the
// file's marker count), room made for them at once. `keep` (chromosome,
// position), when set, says which rows are wanted whole: the others get no
// rsid and alleles.
bool read_bgen_index(const std::string& path, std::uint64_t file_size, const std::string& first_bytes,
                     std::size_t rows_hint, const std::function<bool(const std::string&, std::int64_t)>& keep,
                     std::vector<bgi_row>* rows, std::string* why);
