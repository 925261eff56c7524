/*
 * Loads the SQLite index beside a BGEN file into a vector of rows in file order. read_bgen_index
 * opens the database read-only, requires the table Variant, compares the first Metadata row, if
 * there is one, with the size and first bytes the caller passes, and then reads every row of
 * Variant. A failure ends in false with a short reason in *why, and the smart pointers release
 * connection and statements on each way out.
 */
#include "bgen_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace {

// SQLite can hand back a connection even when opening failed, and that one must be closed too.
struct db_closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
// Statements must be finalized before their connection closes, or sqlite3_close refuses. In
// read_bgen_index the database pointer is declared first and so destroyed last.
struct stmt_closer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using db_ptr = std::unique_ptr<sqlite3, db_closer>;
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_closer>;

// An SQL NULL gives an empty string. The length is asked for after the text, because fetching the
// text may convert the column.
std::string text_column(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

// False also when the query cannot be prepared: SQLite opens files lazily, so a file that is no
// database is first noticed here and reported as having no such table.
bool has_table(sqlite3* db, const char* name) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &raw, nullptr) !=
      SQLITE_OK)
    return false;
  stmt_ptr s(raw);
  sqlite3_bind_text(raw, 1, name, -1, SQLITE_STATIC);
  return sqlite3_step(raw) == SQLITE_ROW;
}

}  // namespace

bool read_bgen_index(const std::string& path, std::uint64_t file_size, const std::string& first_bytes,
                     std::size_t rows_hint, const std::function<bool(const std::string&, std::int64_t)>& keep,
                     std::vector<bgi_row>* rows, std::string* why) {
  rows->clear();
  sqlite3* raw_db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw_db, SQLITE_OPEN_READONLY, nullptr);
  db_ptr db(raw_db);
  if (rc != SQLITE_OK) {
    *why = std::string("cannot be opened: ") + (raw_db ? sqlite3_errmsg(raw_db) : sqlite3_errstr(rc));
    return false;
  }
  if (!has_table(raw_db, "Variant")) {
    *why = "is not a BGEN index (it has no table Variant)";
    return false;
  }
  if (has_table(raw_db, "Metadata")) {
    sqlite3_stmt* r = nullptr;
    if (sqlite3_prepare_v2(raw_db, "SELECT file_size, first_1000_bytes FROM Metadata", -1, &r, nullptr) != SQLITE_OK) {
      *why = std::string("cannot be read: ") + sqlite3_errmsg(raw_db);
      return false;
    }
    stmt_ptr s(r);
    if (sqlite3_step(r) == SQLITE_ROW) {
      const std::int64_t size = sqlite3_column_int64(r, 0);
      if (size != static_cast<std::int64_t>(file_size)) {
        *why = "was made for a file of " + std::to_string(size) + " bytes, and this one has " +
               std::to_string(file_size);
        return false;
      }
      const void* b = sqlite3_column_blob(r, 1);
      const int n = sqlite3_column_bytes(r, 1);
      if (sqlite3_column_type(r, 1) != SQLITE_NULL &&
          std::string(static_cast<const char*>(b), static_cast<std::size_t>(n)) != first_bytes) {
        *why = "was made for another file (the first bytes it keeps differ from the file's)";
        return false;
      }
    }
  }
  // The rows in the table's own order, put in file order here: the table
  // has no index on file_start_position, and SQLite's sort of every row
  // (ORDER BY) took more than the rest of the reading. An index written in
  // file order needs no sort at all.
  sqlite3_stmt* r = nullptr;
  if (sqlite3_prepare_v2(raw_db,
                         "SELECT chromosome, position, rsid, number_of_alleles, allele1, allele2, "
                         "file_start_position, size_in_bytes FROM Variant",
                         -1, &r, nullptr) != SQLITE_OK) {
    *why = std::string("cannot be read: ") + sqlite3_errmsg(raw_db);
    return false;
  }
  stmt_ptr s(r);
  if (rows_hint > 0) rows->reserve(rows_hint);
  int step;
  while ((step = sqlite3_step(r)) == SQLITE_ROW) {
    bgi_row row;
    row.chrom = text_column(r, 0);
    row.pos = sqlite3_column_int64(r, 1);
    row.alleles = sqlite3_column_int64(r, 3);
    row.offset = sqlite3_column_int64(r, 6);
    row.size = sqlite3_column_int64(r, 7);
    // Unwanted rows are still pushed, with their place and size, so that the caller can check the
    // count and the chain of blocks over the whole file.
    if (!keep || keep(row.chrom, row.pos)) {
      row.rsid = text_column(r, 2);
      row.allele1 = text_column(r, 4);
      row.allele2 = text_column(r, 5);
    }
    rows->push_back(std::move(row));
  }
  // The loop also ends on an error, and *rows then holds the rows read so far, which mean nothing
  // once false is returned.
  if (step != SQLITE_DONE) {
    *why = std::string("cannot be read: ") + sqlite3_errmsg(raw_db);
    return false;
  }
  const auto by_offset = [](const bgi_row& a, const bgi_row& b) { return a.offset < b.offset; };
  if (!std::is_sorted(rows->begin(), rows->end(), by_offset)) std::stable_sort(rows->begin(), rows->end(), by_offset);
  return true;
}
