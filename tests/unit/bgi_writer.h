// A writer of BGEN index files (FILE.bgi) for the tests, after the published
// schema: an SQLite database with the table Variant (one row per marker
// block: its identifying data, where the block starts and how long it is)
// and the table Metadata (the indexed file's name, size, modification time
// and first 1000 bytes). The blocks are found by walking the BGEN file's own
// lengths, so any valid file can be indexed; `edit` is SQL run on the index
// afterwards, to make an index that no longer fits its file.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bgi_test {

struct variant {
  std::string chrom, rsid;
  std::uint32_t pos = 0;
  std::vector<std::string> alleles;
  std::uint64_t start = 0, size = 0;
};

inline std::uint32_t u16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s.at(at)) | static_cast<unsigned char>(s.at(at + 1)) << 8;
}
inline std::uint32_t u32(const std::string& s, std::size_t at) {
  return u16(s, at) | u16(s, at + 2) << 16;
}

// The marker blocks of a valid BGEN file.
inline std::vector<variant> blocks_of(const std::string& bgen) {
  const std::uint32_t offset = u32(bgen, 0), lh = u32(bgen, 4);
  const std::uint32_t m = u32(bgen, 8), n = u32(bgen, 12);
  const std::uint32_t flags = u32(bgen, 4 + lh - 4);
  const unsigned comp = flags & 3, layout = (flags >> 2) & 15;
  std::vector<variant> out;
  std::size_t at = offset + 4;
  auto text16 = [&](std::string* t) {
    const std::uint32_t l = u16(bgen, at);
    *t = bgen.substr(at + 2, l);
    at += 2 + l;
  };
  for (std::uint32_t k = 0; k < m; ++k) {
    variant v;
    v.start = at;
    if (layout == 1) at += 4;
    std::string snpid;
    text16(&snpid);
    text16(&v.rsid);
    text16(&v.chrom);
    v.pos = u32(bgen, at);
    at += 4;
    std::uint32_t alleles = 2;
    if (layout == 2) {
      alleles = u16(bgen, at);
      at += 2;
    }
    for (std::uint32_t a = 0; a < alleles; ++a) {
      const std::uint32_t l = u32(bgen, at);
      v.alleles.push_back(bgen.substr(at + 4, l));
      at += 4 + l;
    }
    if (layout == 1 && comp == 0)
      at += 6 * static_cast<std::size_t>(n);
    else
      at += 4 + static_cast<std::size_t>(u32(bgen, at));
    v.size = at - v.start;
    out.push_back(v);
  }
  return out;
}

inline void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string e = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + e + " in " + sql);
  }
}

// Writes bgen_path + ".bgi" for the BGEN file at bgen_path; with_metadata
// false leaves out the Metadata table (as older indexes do).
inline void write_index(const std::string& bgen_path, bool with_metadata = true, const std::string& edit = "") {
  std::ifstream in(bgen_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bgen = ss.str();
  const std::string index = bgen_path + ".bgi";
  std::remove(index.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(index.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + index);
  exec(db,
       "CREATE TABLE Variant (chromosome TEXT NOT NULL, position INT NOT NULL, rsid TEXT NOT NULL, "
       "number_of_alleles INT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NULL, file_start_position INT NOT NULL, "
       "size_in_bytes INT NOT NULL, PRIMARY KEY (chromosome, position, rsid, allele1, allele2, file_start_position)) "
       "WITHOUT ROWID");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Variant VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
  exec(db, "BEGIN");
  for (const variant& v : blocks_of(bgen)) {
    sqlite3_bind_text(st, 1, v.chrom.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, v.pos);
    sqlite3_bind_text(st, 3, v.rsid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(v.alleles.size()));
    sqlite3_bind_text(st, 5, v.alleles.at(0).c_str(), -1, SQLITE_TRANSIENT);
    if (v.alleles.size() > 1)
      sqlite3_bind_text(st, 6, v.alleles[1].c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(st, 6);
    sqlite3_bind_int64(st, 7, static_cast<sqlite3_int64>(v.start));
    sqlite3_bind_int64(st, 8, static_cast<sqlite3_int64>(v.size));
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("cannot insert a variant");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (with_metadata) {
    exec(db,
         "CREATE TABLE Metadata (filename TEXT NOT NULL, file_size INT NOT NULL, last_write_time INT NOT NULL, "
         "first_1000_bytes BLOB NOT NULL, index_creation_time INT NOT NULL)");
    struct stat sb;
    ::stat(bgen_path.c_str(), &sb);
    sqlite3_prepare_v2(db, "INSERT INTO Metadata VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, bgen_path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(bgen.size()));
    sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(sb.st_mtime));
    const std::string first = bgen.substr(0, 1000);
    sqlite3_bind_blob(st, 4, first.data(), static_cast<int>(first.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(std::time(nullptr)));
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("cannot insert the metadata");
    sqlite3_finalize(st);
  }
  exec(db, "COMMIT");
  if (!edit.empty()) exec(db, edit);
  sqlite3_close(db);
}

}  // namespace bgi_test
