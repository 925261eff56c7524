// Facts of the gzip and BGZF formats that the source, the read-ahead thread
// and the BGZF block pool share.
#include "gz_format.h"

#include <zlib.h>

#include <cstring>
#include <initializer_list>

// gzip header flags.
constexpr unsigned char flag_hcrc = 2, flag_extra = 4, flag_name = 8, flag_comment = 16;

// The header of a gzip member at p (n bytes available, the magic bytes
// checked), checked as zlib's inflate checks it. 1: complete, *len its size;
// 0: more bytes are needed; -1: not acceptable, *why says why (zlib's words).
int gzip_header(const unsigned char* p, size_t n, size_t* len, const char** why) {
  if (n < 10) return 0;
  if (p[2] != 8) {
    *why = "unknown compression method";
    return -1;
  }
  const unsigned char flags = p[3];
  if (flags & 0xe0) {
    *why = "unknown header flags set";
    return -1;
  }
  size_t i = 10;
  if (flags & flag_extra) {
    if (n < i + 2) return 0;
    i += 2 + (static_cast<size_t>(p[i]) | static_cast<size_t>(p[i + 1]) << 8);
    if (n < i) return 0;
  }
  for (unsigned char f : {flag_name, flag_comment}) {
    if (!(flags & f)) continue;
    const void* z = std::memchr(p + i, 0, n - i);
    if (z == nullptr) return 0;
    i = static_cast<size_t>(static_cast<const unsigned char*>(z) - p) + 1;
  }
  if (flags & flag_hcrc) {
    if (n < i + 2) return 0;
    const unsigned long crc = crc32(0L, p, static_cast<uInt>(i)) & 0xffff;
    if (crc != (static_cast<unsigned long>(p[i]) | static_cast<unsigned long>(p[i + 1]) << 8)) {
      *why = "header crc mismatch";
      return -1;
    }
    i += 2;
  }
  *len = i;
  return 1;
}
