// A small BGEN writer for the tests: valid files of every layout, compression
// and bit depth, and, through the override fields, files with one chosen
// fault. It also records where the parts of the file lie, so that a test can
// damage a given byte.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bgen_test {

// One individual at one marker: ploidy, missing flag and the stored integers
// (Layout 2: ploidy values when phased, the genotypes but the last when
// unphased; Layout 1: the three uint16 values).
struct sample {
  int ploidy = 2;
  bool missing = false;
  std::vector<std::uint32_t> x;
};

struct marker {
  std::string snpid = "snp", rsid = "rs1", chrom = "01";
  std::uint32_t pos = 1000;
  std::vector<std::string> alleles = {"A", "G"};
  bool phased = false;
  int bits = 8;
  std::vector<sample> s;
  // Overrides (-1: as it should be).
  std::int64_t n_in_block = -1;   // Layout 1 identifying N / Layout 2 data N
  std::int64_t k_in_data = -1;
  int pmin = -1, pmax = -1;
  int phased_byte = -1;
  int bits_byte = -1;
  std::int64_t extra_bytes = 0;   // bytes added to (or, negative, cut from) the uncompressed data
  std::int64_t d_field = -1;      // stored uncompressed size (compressed Layout 2)
  std::string junk_after_stream;  // bytes after the compressed stream, inside the block
};

struct file {
  int layout = 2;
  int compression = 1;  // 0 none, 1 zlib, 2 zstd
  bool with_ids = true;
  std::vector<std::string> ids;  // N of them when with_ids
  std::uint32_t n = 0;
  std::vector<marker> markers;
  std::string free_data;  // inside the header block
  std::uint32_t gap = 0;  // zero bytes between header/identifiers and first marker
  std::string magic = "bgen";
  std::int64_t m_field = -1, flags_field = -1, lh_field = -1, offset_field = -1, n_ids_field = -1;
  std::string trailing;  // bytes after the last marker
};

// Where the parts of a written file lie.
struct layout_map {
  std::size_t flags = 0;          // offset of the flags field
  std::vector<std::size_t> block; // start of each marker block
  std::vector<std::size_t> c_len; // offset of each block's length field C
  std::vector<std::size_t> data;  // first byte of each block's (compressed) probability data
};

inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The stored integers of a diploid unphased triple at `bits`, rounded so
// that they sum to the whole (as writers do).
inline sample diploid(double p11, double p12, int bits = 8) {
  const double whole = static_cast<double>((std::uint64_t(1) << bits) - 1);
  sample s;
  std::uint64_t a = static_cast<std::uint64_t>(p11 * whole + 0.5);
  std::uint64_t b = static_cast<std::uint64_t>(p12 * whole + 0.5);
  if (a + b > static_cast<std::uint64_t>(whole)) b = static_cast<std::uint64_t>(whole) - a;
  s.x = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
  return s;
}

inline std::string pack_layout2(const file& f, const marker& m) {
  std::string d;
  const std::uint32_t n = m.n_in_block >= 0 ? static_cast<std::uint32_t>(m.n_in_block) : f.n;
  put32(d, n);
  put16(d, m.k_in_data >= 0 ? static_cast<std::uint32_t>(m.k_in_data)
                            : static_cast<std::uint32_t>(m.alleles.size()));
  int lo = 63, hi = 0;
  for (const sample& s : m.s) {
    lo = std::min(lo, s.ploidy);
    hi = std::max(hi, s.ploidy);
  }
  if (m.s.empty()) lo = hi = 2;
  d += static_cast<char>(m.pmin >= 0 ? m.pmin : lo);
  d += static_cast<char>(m.pmax >= 0 ? m.pmax : hi);
  for (const sample& s : m.s) d += static_cast<char>((s.ploidy & 0x7f) | (s.missing ? 0x80 : 0));
  d += static_cast<char>(m.phased_byte >= 0 ? m.phased_byte : m.phased ? 1 : 0);
  d += static_cast<char>(m.bits_byte >= 0 ? m.bits_byte : m.bits);
  std::uint64_t acc = 0;
  int held = 0;
  for (const sample& s : m.s)
    for (std::uint32_t x : s.x) {
      acc |= static_cast<std::uint64_t>(x) << held;
      held += m.bits;
      while (held >= 8) {
        d += static_cast<char>(acc & 0xff);
        acc >>= 8;
        held -= 8;
      }
    }
  if (held > 0) d += static_cast<char>(acc & 0xff);
  if (m.extra_bytes > 0) d.append(static_cast<std::size_t>(m.extra_bytes), '\0');
  if (m.extra_bytes < 0) d.resize(d.size() - static_cast<std::size_t>(-m.extra_bytes));
  return d;
}

inline std::string pack_layout1(const marker& m) {
  std::string d;
  for (const sample& s : m.s)
    for (std::uint32_t x : s.x) put16(d, x);
  if (m.extra_bytes > 0) d.append(static_cast<std::size_t>(m.extra_bytes), '\0');
  if (m.extra_bytes < 0) d.resize(d.size() - static_cast<std::size_t>(-m.extra_bytes));
  return d;
}

inline std::string compress_with(int how, const std::string& d) {
  if (how == 1) {
    uLongf len = compressBound(static_cast<uLong>(d.size()));
    std::string out(len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(d.data()),
                  static_cast<uLong>(d.size()), 6) != Z_OK)
      throw std::runtime_error("compress2");
    out.resize(len);
    return out;
  }
  std::string out(ZSTD_compressBound(d.size()), '\0');
  const std::size_t len = ZSTD_compress(&out[0], out.size(), d.data(), d.size(), 3);
  if (ZSTD_isError(len)) throw std::runtime_error("ZSTD_compress");
  out.resize(len);
  return out;
}

inline std::string write(const file& f, layout_map* where = nullptr) {
  layout_map map;
  std::string h;
  const std::uint32_t lh = static_cast<std::uint32_t>(20 + f.free_data.size());
  put32(h, f.lh_field >= 0 ? static_cast<std::uint32_t>(f.lh_field) : lh);
  put32(h, f.m_field >= 0 ? static_cast<std::uint32_t>(f.m_field) : f.markers.size());
  put32(h, f.n);
  h += f.magic;
  h += f.free_data;
  const std::uint32_t flags = static_cast<std::uint32_t>(f.compression) |
                              static_cast<std::uint32_t>(f.layout) << 2 | (f.with_ids ? 0x80000000u : 0);
  map.flags = 4 + h.size();
  put32(h, f.flags_field >= 0 ? static_cast<std::uint32_t>(f.flags_field) : flags);
  std::string ids;
  if (f.with_ids) {
    std::string body;
    for (const std::string& id : f.ids) {
      put16(body, static_cast<std::uint32_t>(id.size()));
      body += id;
    }
    put32(ids, 8 + body.size());
    put32(ids, f.n_ids_field >= 0 ? static_cast<std::uint32_t>(f.n_ids_field) : f.ids.size());
    ids += body;
  }
  const std::uint32_t offset = static_cast<std::uint32_t>(h.size() + ids.size() + f.gap);
  std::string out;
  put32(out, f.offset_field >= 0 ? static_cast<std::uint32_t>(f.offset_field) : offset);
  out += h;
  out += ids;
  out.append(f.gap, '\0');
  for (const marker& m : f.markers) {
    map.block.push_back(out.size());
    if (f.layout == 1) put32(out, m.n_in_block >= 0 ? static_cast<std::uint32_t>(m.n_in_block) : f.n);
    put16(out, static_cast<std::uint32_t>(m.snpid.size()));
    out += m.snpid;
    put16(out, static_cast<std::uint32_t>(m.rsid.size()));
    out += m.rsid;
    put16(out, static_cast<std::uint32_t>(m.chrom.size()));
    out += m.chrom;
    put32(out, m.pos);
    if (f.layout == 2) put16(out, static_cast<std::uint32_t>(m.alleles.size()));
    for (const std::string& a : m.alleles) {
      put32(out, a.size());
      out += a;
    }
    const std::string d = f.layout == 1 ? pack_layout1(m) : pack_layout2(f, m);
    if (f.layout == 1) {
      if (f.compression == 0) {
        map.c_len.push_back(out.size());
        map.data.push_back(out.size());
        out += d;
      } else {
        const std::string c = compress_with(f.compression, d) + m.junk_after_stream;
        map.c_len.push_back(out.size());
        put32(out, c.size());
        map.data.push_back(out.size());
        out += c;
      }
    } else {
      map.c_len.push_back(out.size());
      if (f.compression == 0) {
        put32(out, d.size());
        map.data.push_back(out.size());
        out += d;
      } else {
        const std::string c = compress_with(f.compression, d) + m.junk_after_stream;
        put32(out, c.size() + 4);
        put32(out, m.d_field >= 0 ? static_cast<std::uint64_t>(m.d_field) : d.size());
        map.data.push_back(out.size());
        out += c;
      }
    }
  }
  out += f.trailing;
  if (where) *where = map;
  return out;
}

}  // namespace bgen_test
