// Facts of the gzip and BGZF formats, and the buffer sizes, that the source,
// the read-ahead thread, the BGZF block pool and the stream buffer share.
// Below all of them: it includes none.
#pragma once

#include <cstddef>

namespace gz {
// The stream buffer keeps a few characters before the read position, and
// NUL bytes after the data so that a scan stopping at a NUL never runs past
// them.
constexpr int putback_size = 4;
constexpr int buffer_size = 128 * 1024 + putback_size;
constexpr int tail_size = 64;
}  // namespace gz

constexpr unsigned char gzip_magic0 = 0x1f, gzip_magic1 = 0x8b;

// A BGZF block header: a gzip header with only an extra field, of six
// bytes, the "BC" subfield with the block's size less one.
constexpr std::size_t bgzf_header_size = 18;
inline bool is_bgzf_header(const unsigned char* p) {
  return p[0] == gzip_magic0 && p[1] == gzip_magic1 && p[2] == 8 && p[3] == 4 && p[10] == 6 &&
         p[11] == 0 && p[12] == 'B' && p[13] == 'C' && p[14] == 2 && p[15] == 0;
}

// The header of a gzip member at p (n bytes available, the magic bytes
// checked), checked as zlib's inflate checks it. 1: complete, *len its size;
// 0: more bytes are needed; -1: not acceptable, *why says why (zlib's words).
int gzip_header(const unsigned char* p, std::size_t n, std::size_t* len, const char** why);
