#include "bgen_source.h"
#include "vector_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#ifdef KORVALINE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// Bytes after every buffer, so that the bit reader may load 8 bytes at the
// last field.
constexpr std::size_t pad = 8;
constexpr std::size_t input_chunk = std::size_t(1) << 20;

// The most a compressed byte can expand to: deflate stays below 1032:1; a
// zstd block of repeated bytes takes 4 bytes for 128 KiB. Used only to refuse
// absurd sizes before allocating for them, so the bounds are generous.
constexpr std::uint64_t zlib_ratio = 1100;
constexpr std::uint64_t zstd_ratio = 40000;

inline std::uint32_t rd16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t rd32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// Text that can stand as one field of a space-separated line.
bool plain_field(const char* p, std::size_t n) {
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// The total size the zstd frames in src declare; ZSTD_CONTENTSIZE_UNKNOWN
// when a frame does not say, ZSTD_CONTENTSIZE_ERROR when they do not parse.
unsigned long long zstd_declared_size(const unsigned char* src, std::size_t len) {
  unsigned long long total = 0;
  while (len > 0) {
    const unsigned long long one = ZSTD_getFrameContentSize(src, len);
    if (one == ZSTD_CONTENTSIZE_ERROR || one == ZSTD_CONTENTSIZE_UNKNOWN) return one;
    const std::size_t used = ZSTD_findFrameCompressedSize(src, len);
    if (ZSTD_isError(used) || used == 0 || used > len) return ZSTD_CONTENTSIZE_ERROR;
    if (one > ~0ull - total) return ZSTD_CONTENTSIZE_ERROR;
    total += one;
    src += used;
    len -= used;
  }
  return total;
}

}  // namespace

bgen_source::bgen_source() {
  for (int x = 0; x < 256; ++x) tab8_[x] = x / 255.0;
  avx_ = vector_state::have_avx();
}

bgen_source::~bgen_source() {
  close();
#ifdef KORVALINE_HAVE_ISAL
  delete static_cast<inflate_state*>(isal_state_);
#endif
  if (zstd_) ZSTD_freeDCtx(zstd_);
  if (zlib_ready_) inflateEnd(&zs_);
}

void bgen_source::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string bgen_source::describe() const {
  static const char* const blocks[] = {"uncompressed", "zlib", "zstd"};
  return "BGEN Layout " + std::to_string(layout()) + ", " + blocks[block_compression()] + " blocks, " +
         std::to_string(sample_count()) + " individuals, " + std::to_string(marker_count()) + " markers";
}

bool bgen_source::fail(const std::string& what) {
  if (!broken_) error_ = what;
  broken_ = true;
  return false;
}

bool bgen_source::fail_marker(const std::string& what) {
  return fail("marker " + num(static_cast<std::uint64_t>(marker_)) + ": " + what);
}

bool bgen_source::cut_short() {
  if (read_error_) return fail_marker(std::string("read error: ") + std::strerror(read_errno_));
  return fail_marker("the file ends inside this marker");
}

// ---------------------------------------------------------------- input

// Room for n bytes (at most the file) and the padding; keeps what is held.
void bgen_source::grow_input(std::uint64_t n) {
  if (n + pad <= in_cap_) return;
  std::unique_ptr<unsigned char[]> b(new unsigned char[n + pad]());
  if (in_end_ > in_beg_) std::memcpy(b.get(), in_.get() + in_beg_, in_end_ - in_beg_);
  in_end_ -= in_beg_;
  in_beg_ = 0;
  in_ = std::move(b);
  in_cap_ = n + pad;
}

const unsigned char* bgen_source::take(std::uint64_t n) {
  if (n > remaining()) return nullptr;
  std::size_t avail = in_end_ - in_beg_;
  if (avail < n) {
    if (in_beg_ > 0) {
      std::memmove(in_.get(), in_.get() + in_beg_, avail);
      in_beg_ = 0;
      in_end_ = avail;
    }
    // n is at most the rest of the file, so this is bounded by the file.
    if (n + pad > in_cap_) grow_input(std::max<std::uint64_t>(n, std::min<std::uint64_t>(size_, input_chunk)));
    while (in_end_ < n) {
      const ssize_t r = ::read(fd_, in_.get() + in_end_, in_cap_ - pad - in_end_);
      if (r < 0) {
        if (errno == EINTR) continue;
        read_errno_ = errno;
        read_error_ = true;
        return nullptr;
      }
      if (r == 0) return nullptr;  // shorter than it was at open
      in_end_ += static_cast<std::size_t>(r);
    }
  }
  const unsigned char* p = in_.get() + in_beg_;
  in_beg_ += static_cast<std::size_t>(n);
  consumed_ += n;
  return p;
}

bool bgen_source::skip(std::uint64_t n) {
  if (n > remaining()) return false;
  const std::size_t avail = in_end_ - in_beg_;
  if (n <= avail) {
    in_beg_ += static_cast<std::size_t>(n);
  } else {
    if (::lseek(fd_, static_cast<off_t>(n - avail), SEEK_CUR) < 0) {
      read_errno_ = errno;
      read_error_ = true;
      return false;
    }
    in_beg_ = in_end_ = 0;
  }
  consumed_ += n;
  return true;
}

// ---------------------------------------------------------------- header

bool bgen_source::looks_like_bgen(const unsigned char* p, std::size_t n) {
  if (n < 20) return false;
  if (std::memcmp(p + 16, "bgen", 4) == 0) return true;
  const std::uint32_t offset = rd32(p), lh = rd32(p + 4);
  return rd32(p + 16) == 0 && lh >= 20 && lh <= offset;
}

bool bgen_source::open(const std::string& path) {
  close();
  error_.clear();
  kind_ = error_class::malformed;
  broken_ = finished_ = read_error_ = false;
  consumed_ = size_ = 0;
  in_beg_ = in_end_ = 0;
  n_ = m_ = marker_ = skipped_ = 0;
  ids_.clear();
  dest_.clear();
  mapped_src_.clear();
  mapped_dst_.clear();
  needed_slots_ = 0;

  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    kind_ = error_class::cannot_open;
    return fail(std::string("cannot open: ") + std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file (a BGEN file is read with seeks)");
  size_ = static_cast<std::uint64_t>(st.st_size);
  grow_input(std::min<std::uint64_t>(size_, input_chunk));
#ifdef __linux__
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  mapping_set_ = false;
  return read_header();
}

bool bgen_source::read_header() {
  const unsigned char* p = take(8);
  if (!p) return fail("the file is too short for a BGEN header");
  const std::uint64_t offset = rd32(p), lh = rd32(p + 4);
  if (lh < 20) return fail("the header length " + num(lh) + " is below 20");
  if (lh > offset)
    return fail("the header length " + num(lh) + " exceeds the offset " + num(offset) +
                " of the first marker");
  if (offset + 4 > size_)
    return fail("the first marker's offset " + num(offset) + " lies beyond the end of the file (" +
                num(size_) + " bytes)");
  p = take(lh - 4);  // within the file: lh <= offset
  if (!p) return fail(read_error_ ? std::string("read error: ") + std::strerror(read_errno_)
                                  : std::string("the file is too short for its header"));
  const std::uint64_t m = rd32(p), n = rd32(p + 4);
  const bool magic_bgen = std::memcmp(p + 8, "bgen", 4) == 0;
  const bool magic_zero = rd32(p + 8) == 0;
  const std::uint32_t flags = rd32(p + lh - 8);
  if (!magic_bgen && !magic_zero)
    return fail("the magic number is neither \"bgen\" nor four zero bytes");
  const unsigned comp = flags & 3, layout = (flags >> 2) & 15;
  if (comp == 3) return fail("the compression code 3 is not defined");
  if (layout == 0) return fail("layout 0 (BGEN v1.0) is not supported");
  if (layout > 2) return fail("the layout " + num(layout) + " is not defined");
  if (comp == zstd && layout == 1) return fail("zstd compression is not defined for Layout 1");
  if (m == 0) return fail("the header announces no markers");
  comp_ = static_cast<compression>(comp);
  layout_ = static_cast<int>(layout);
  m_ = static_cast<std::int64_t>(m);
  n_ = static_cast<std::int64_t>(n);

  // Every individual takes at least one byte of every block's uncompressed
  // data (six in Layout 1, a ploidy byte in Layout 2).
  const std::uint64_t ratio = comp_ == none ? 1 : comp_ == zlib ? zlib_ratio : zstd_ratio;
  const std::uint64_t rest = size_ - offset - 4;
  if (rest == 0) {
    marker_ = 1;
    return fail_marker("the file ends before this marker (the header announces " + num(m) + ")");
  }
  const std::uint64_t room = rest > (std::uint64_t(1) << 40) ? UINT64_MAX : rest * ratio;
  if (n > 0x7fffffffu)
    return fail("the header announces " + num(n) + " individuals, more than can be analysed");
  if (n > room) {
    // Even the first marker cannot be complete.
    marker_ = 1;
    return fail_marker("the file ends inside this marker");
  }

  if (flags >> 31) {
    if (!read_sample_ids(offset - lh)) return false;
  }
  // Whatever lies between the header (or the identifiers) and the first
  // marker is free space.
  if (!skip(offset + 4 - consumed_)) return fail("the file is too short for its header");
  return true;
}

bool bgen_source::read_sample_ids(std::uint64_t limit) {
  const unsigned char* p = take(8);
  if (!p || 8 > limit) return fail("the sample identifier block does not fit before the first marker");
  const std::uint64_t lsi = rd32(p), n = rd32(p + 4);
  if (lsi > limit || lsi < 8)
    return fail("the sample identifier block length " + num(lsi) +
                " does not fit before the first marker");
  if (n != static_cast<std::uint64_t>(n_))
    return fail("the sample identifier block gives " + num(n) + " individuals where the header gives " +
                num(static_cast<std::uint64_t>(n_)));
  const std::uint64_t len = lsi - 8;
  if (2 * n > len)
    return fail("the sample identifier block length " + num(lsi) + " is too small for " + num(n) +
                " identifiers");
  p = take(len);
  if (!p) return fail("the file is too short for its header");
  ids_.resize(static_cast<std::size_t>(n));
  std::uint64_t at = 0;
  for (std::uint64_t j = 0; j < n; ++j) {
    if (len - at < 2) return fail("the sample identifier block ends inside identifier " + num(j + 1));
    const std::uint64_t l = rd16(p + at);
    at += 2;
    if (len - at < l) return fail("the sample identifier block ends inside identifier " + num(j + 1));
    const char* s = reinterpret_cast<const char*>(p + at);
    if (!plain_field(s, l))
      return fail("sample identifier " + num(j + 1) + " is empty or holds white space or control characters");
    ids_[j].assign(s, l);
    at += l;
  }
  if (at != len)
    return fail("the sample identifier block length " + num(lsi) + " differs from the " + num(8 + at) +
                " bytes its identifiers take");
  return true;
}

// ---------------------------------------------------------------- mapping

void bgen_source::identity_mapping() {
  std::vector<int> d(static_cast<std::size_t>(n_));
  for (std::size_t j = 0; j < d.size(); ++j) d[j] = static_cast<int>(j);
  set_mapping(d);
}

void bgen_source::set_mapping(const std::vector<int>& dest) {
  mapping_set_ = true;
  dest_ = dest;
  dest_.resize(static_cast<std::size_t>(n_), -1);
  mapped_src_.clear();
  mapped_dst_.clear();
  needed_slots_ = 0;
  identity_ = true;
  for (std::size_t j = 0; j < dest_.size(); ++j) {
    if (dest_[j] != static_cast<int>(j)) identity_ = false;
    if (dest_[j] < 0) continue;
    mapped_src_.push_back(static_cast<std::uint32_t>(j));
    mapped_dst_.push_back(static_cast<std::uint32_t>(dest_[j]));
    needed_slots_ = std::max(needed_slots_, static_cast<std::size_t>(dest_[j]) + 1);
  }
}

// ---------------------------------------------------------------- markers

geno_source::result bgen_source::next(marker_data& m) {
  if (broken_) return failed;
  if (finished_) return end;
  if (!mapping_set_) identity_mapping();
  if (m.p0.size() < needed_slots_ || m.p1.size() < needed_slots_ || m.p2.size() < needed_slots_) {
    fail("the individuals are mapped beyond the marker's arrays");
    return failed;
  }
  for (;;) {
    if (marker_ == m_) {
      if (remaining() != 0) {
        fail_marker("the file goes on after this marker, the last the header announces");
        return failed;
      }
      finished_ = true;
      return end;
    }
    ++marker_;
    if (remaining() == 0) {
      fail_marker("the file ends before this marker (the header announces " + num(static_cast<std::uint64_t>(m_)) +
                  ")");
      return failed;
    }
    bool deliver = false;
    if (!read_block(m, &deliver)) return failed;
    if (deliver) return record;
    ++skipped_;
  }
}

bool bgen_source::read_text(std::string* out, std::uint64_t len) {
  const unsigned char* p = take(len);
  if (!p) return cut_short();
  out->assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
  return true;
}

bool bgen_source::read_block(marker_data& m, bool* deliver) {
  const unsigned char* p;
  if (layout_ == 1) {
    if (!(p = take(4))) return cut_short();
    const std::uint64_t n = rd32(p);
    if (n != static_cast<std::uint64_t>(n_))
      return fail_marker("the block gives " + num(n) + " individuals where the header gives " +
                         num(static_cast<std::uint64_t>(n_)));
  }
  if (!(p = take(2))) return cut_short();
  if (!read_text(&snpid_, rd16(p))) return false;
  if (!(p = take(2))) return cut_short();
  if (!read_text(&rsid_, rd16(p))) return false;
  if (!(p = take(2))) return cut_short();
  if (!read_text(&m.id1, rd16(p))) return false;
  if (!(p = take(4))) return cut_short();
  const std::uint32_t pos = rd32(p);
  std::uint32_t k = 2;
  if (layout_ == 2) {
    if (!(p = take(2))) return cut_short();
    k = rd16(p);
    if (k < 2) return fail_marker("the allele count is " + num(k) + " (at least 2 are needed)");
  }
  if (k > 2) {
    // Passed over: alleles and probability data are skipped unread.
    for (std::uint32_t a = 0; a < k; ++a) {
      if (!(p = take(4))) return cut_short();
      if (!skip(rd32(p))) return cut_short();
    }
    if (!(p = take(4))) return cut_short();
    if (!skip(rd32(p))) return cut_short();
    *deliver = false;
    return true;
  }
  if (!(p = take(4))) return cut_short();
  if (!read_text(&m.allele_a, rd32(p))) return false;
  if (!(p = take(4))) return cut_short();
  if (!read_text(&m.allele_b, rd32(p))) return false;

  std::string& id2 = rsid_.empty() ? snpid_ : rsid_;
  if (!plain_field(m.id1.data(), m.id1.size()))
    return fail_marker("the chromosome is empty or holds white space or control characters");
  if (!plain_field(id2.data(), id2.size()))
    return fail_marker("the identifier is empty or holds white space or control characters");
  if (!plain_field(m.allele_a.data(), m.allele_a.size()) ||
      !plain_field(m.allele_b.data(), m.allele_b.size()))
    return fail_marker("an allele is empty or holds white space or control characters");
  m.id2.swap(id2);  // keeps both buffers' capacity in circulation
  const auto tc = std::to_chars(pos_text_, pos_text_ + sizeof pos_text_, pos);
  m.pos.assign(pos_text_, tc.ptr);

  *deliver = true;
  return read_probabilities(m);
}

bool bgen_source::read_probabilities(marker_data& m) {
  const unsigned char* p;
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  if (layout_ == 1) {
    const std::uint64_t d = 6 * n;
    if (comp_ == none) {
      if (!(p = take(d))) return cut_short();
      return decode_layout1(p, m);
    }
    if (!(p = take(4))) return cut_short();
    const std::uint64_t c = rd32(p);
    if (c > remaining()) return cut_short();
    if (d > c * zlib_ratio)
      return fail_marker("the " + num(c) + " compressed bytes cannot hold the " + num(d) +
                         " bytes of " + num(n) + " individuals");
    if (!(p = take(c))) return cut_short();
    if (!inflate_block(p, c, d)) return false;
    return decode_layout1(dec_.get(), m);
  }
  if (!(p = take(4))) return cut_short();
  const std::uint64_t c = rd32(p);
  if (c > remaining()) return cut_short();
  if (comp_ == none) {
    if (!(p = take(c))) return cut_short();
    return decode_layout2(p, c, m);
  }
  if (c < 4) return fail_marker("the block length " + num(c) + " is too small to hold the uncompressed size");
  if (!(p = take(4))) return cut_short();
  const std::uint64_t d = rd32(p);
  // The largest size two alleles allow: 10 bytes, a ploidy byte and two
  // 32-bit values per individual.
  if (d < 10 + n || d > 10 + 9 * n)
    return fail_marker("the uncompressed size " + num(d) + " is not possible for " + num(n) + " individuals");
  const std::uint64_t ratio = comp_ == zlib ? zlib_ratio : zstd_ratio;
  if (d > (c - 4) * ratio)
    return fail_marker("the " + num(c - 4) + " compressed bytes cannot hold the uncompressed size " + num(d));
  if (!(p = take(c - 4))) return cut_short();
  if (!inflate_block(p, c - 4, d)) return false;
  return decode_layout2(dec_.get(), d, m);
}

void bgen_source::reserve_dec(std::uint64_t d) {
  if (dec_cap_ >= d + pad) return;
  dec_.reset(new unsigned char[d + pad]);
  dec_cap_ = d + pad;
}

// Decompresses src into dec_, which must then hold exactly d bytes.
bool bgen_source::inflate_block(const unsigned char* src, std::uint64_t src_len, std::uint64_t d) {
  const char* const damaged = "the compressed probability data are damaged";
  std::uint64_t got = 0;
  bool trailing = false;
  if (comp_ == zstd) {
    if (!zstd_) zstd_ = ZSTD_createDCtx();
    if (!zstd_) return fail_marker("out of memory for zstd");
    // Frames that declare their sizes (as writers' one-shot compression
    // does) are checked before any decompression.
    const unsigned long long declared = zstd_declared_size(src, static_cast<std::size_t>(src_len));
    if (declared == ZSTD_CONTENTSIZE_ERROR) return fail_marker(damaged);
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != d)
      return fail_marker("the probability data decompress to " + num(declared) + " bytes where the block gives " +
                         num(d));
    reserve_dec(d);
    const std::size_t r = ZSTD_decompressDCtx(zstd_, dec_.get(), static_cast<std::size_t>(d) + 1, src,
                                             static_cast<std::size_t>(src_len));
    clear_upper_vector_state(avx_);
    if (ZSTD_isError(r)) {
      if (ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall)
        return fail_marker("the probability data decompress to more than the " + num(d) + " bytes the block gives");
      return fail_marker(damaged);
    }
    got = r;
  } else {
    // The zlib header as zlib checks it (ISA-L lets a window size above
    // 32 KiB pass): both inflaters then agree on every block.
    if (src_len < 2) return fail_marker(damaged);
    const unsigned cmf = src[0], flg = src[1];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20))
      return fail_marker(damaged);
    reserve_dec(d);
#ifdef KORVALINE_HAVE_ISAL
    if (fast_inflate_) {
      if (!isal_state_) isal_state_ = new inflate_state;
      inflate_state& s = *static_cast<inflate_state*>(isal_state_);
      isal_inflate_init(&s);
      s.crc_flag = ISAL_ZLIB;
      s.next_in = const_cast<unsigned char*>(src);
      s.avail_in = static_cast<std::uint32_t>(src_len);
      s.next_out = dec_.get();
      s.avail_out = static_cast<std::uint32_t>(d + 1);
      const int rc = isal_inflate_stateless(&s);
      clear_upper_vector_state(avx_);
      if (rc == ISAL_OUT_OVERFLOW)
        return fail_marker("the probability data decompress to more than the " + num(d) + " bytes the block gives");
      if (rc != ISAL_DECOMP_OK) return fail_marker(damaged);
      got = s.total_out;
      trailing = s.avail_in != 0;
    } else
#endif
    {
      if (!zlib_ready_) {
        std::memset(&zs_, 0, sizeof zs_);
        if (inflateInit(&zs_) != Z_OK) return fail_marker("out of memory for zlib");
        zlib_ready_ = true;
      } else {
        inflateReset(&zs_);
      }
      zs_.next_in = const_cast<Bytef*>(src);
      zs_.avail_in = static_cast<uInt>(src_len);
      zs_.next_out = dec_.get();
      zs_.avail_out = static_cast<uInt>(d + 1);
      const int rc = inflate(&zs_, Z_FINISH);
      if (rc != Z_STREAM_END) {
        if (zs_.avail_out == 0)
          return fail_marker("the probability data decompress to more than the " + num(d) + " bytes the block gives");
        return fail_marker(damaged);
      }
      got = zs_.total_out;
      trailing = zs_.avail_in != 0;
    }
  }
  if (got != d)
    return fail_marker("the probability data decompress to " + num(got) + " bytes where the block gives " + num(d));
  if (trailing) return fail_marker("the compressed probability data end before the block does");
  return true;
}

bool bgen_source::decode_layout1(const unsigned char* data, marker_data& m) {
  constexpr double scale = 1.0 / 32768;  // exact: a power of two
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  const std::size_t k = mapped_src_.size();
  for (std::size_t i = 0; i < k; ++i) {
    const unsigned char* s = data + 6 * static_cast<std::size_t>(mapped_src_[i]);
    const std::uint32_t t = mapped_dst_[i];
    p0[t] = rd16(s) * scale;
    p1[t] = rd16(s + 2) * scale;
    p2[t] = rd16(s + 4) * scale;
  }
  return true;
}

// The fixed part of Layout 2 probability data (count, alleles, ploidy range,
// ploidy bytes, phased flag, bits), checked against the header and the data
// length d. False with the error set.
bool bgen_source::read_layout2_head(const unsigned char* data, std::uint64_t d, layout2_head* h) {
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  if (d < 10 + n)
    return fail_marker("the probability data take " + num(d) + " bytes where the layout needs at least " +
                       num(10 + n));
  const std::uint64_t n_data = rd32(data);
  if (n_data != n)
    return fail_marker("the probability data give " + num(n_data) + " individuals where the header gives " + num(n));
  const std::uint32_t k = rd16(data + 4);
  if (k != 2) return fail_marker("the probability data give " + num(k) + " alleles where the identifying data give 2");
  const unsigned pmin = data[6], pmax = data[7];
  if (pmin > pmax || pmax > 63)
    return fail_marker("the ploidy range " + num(pmin) + ".." + num(pmax) + " is not valid");
  if (pmax > 2)
    return fail_marker("ploidy " + num(pmax) + " is not supported (at most 2)");
  const unsigned char* ploidy = data + 8;
  const bool diploid = pmin == 2 && pmax == 2;
  std::uint64_t v = 0;  // stored values
  unsigned char flags = 0;  // the top bits of all ploidy bytes
  bool bad = false;
  if (diploid) {
    // The common case, in one pass that the compiler vectorises: every byte
    // is 2, with or without the missing bit.
    unsigned char off = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
      off |= static_cast<unsigned char>((ploidy[j] & 0x7f) ^ 2);
      flags |= ploidy[j];
    }
    bad = off != 0;
    v = 2 * n;
  } else {
    for (std::uint64_t j = 0; j < n; ++j) {
      const unsigned z = ploidy[j] & 0x7f;
      bad |= (z < pmin) | (z > pmax);
      v += z;
    }
  }
  if (bad) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const unsigned z = ploidy[j] & 0x7f;
      if (z < pmin || z > pmax)
        return fail_marker("individual " + num(j + 1) + " has the ploidy byte " + num(ploidy[j]) +
                           ", outside the ploidy range " + num(pmin) + ".." + num(pmax));
    }
  }
  const unsigned phased = data[8 + n];
  if (phased > 1) return fail_marker("the phased flag is " + num(phased) + " (0 or 1 expected)");
  const unsigned bits = data[9 + n];
  if (bits < 1 || bits > 32)
    return fail_marker(num(bits) + " bits per probability is out of range (1 to 32)");
  const std::uint64_t want = 10 + n + (bits * v + 7) / 8;
  if (d != want)
    return fail_marker("the probability data take " + num(d) + " bytes where the layout gives " + num(want));
  h->diploid = diploid;
  h->phased = phased != 0;
  h->bits = bits;
  h->flags = flags;
  return true;
}

bool bgen_source::decode_layout2(const unsigned char* data, std::uint64_t d, marker_data& m) {
  layout2_head h;
  if (!read_layout2_head(data, d, &h)) return false;
  if (!h.diploid || h.phased || (h.bits != 8 && h.bits != 16)) return decode_generic(data, h.bits, h.phased, m);
  return decode_diploid(data, h.bits, h.flags, m);
}

// Constant ploidy 2, unphased, 8 or 16 bits: checked in one pass (an OR of
// the sums exceeds the whole exactly when one sum does), then decoded
// without regard to the missing flag, which is applied afterwards (`flags`:
// the top bits of all ploidy bytes).
bool bgen_source::decode_diploid(const unsigned char* data, unsigned bits, unsigned char flags, marker_data& m) {
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  const unsigned char* ploidy = data + 8;
  const unsigned char* vals = data + 10 + n;
  double* __restrict p0 = m.p0.data();
  double* __restrict p1 = m.p1.data();
  double* __restrict p2 = m.p2.data();
  const double* __restrict tab = tab8_;
  const std::size_t mapped = mapped_src_.size();
  if (bits == 8) {
    unsigned over = 0;
    for (std::uint64_t j = 0; j < n; ++j) over |= static_cast<unsigned>(vals[2 * j]) + vals[2 * j + 1];
    if (over > 255) return overflow(vals, bits, n);
    if (identity_) {
      for (std::size_t j = 0; j < mapped; ++j) {
        const unsigned a = vals[2 * j], b = vals[2 * j + 1];
        p0[j] = tab[a];
        p1[j] = tab[b];
        p2[j] = tab[255 - a - b];
      }
    } else {
      for (std::size_t i = 0; i < mapped; ++i) {
        const std::size_t j = mapped_src_[i], t = mapped_dst_[i];
        const unsigned a = vals[2 * j], b = vals[2 * j + 1];
        p0[t] = tab[a];
        p1[t] = tab[b];
        p2[t] = tab[255 - a - b];
      }
    }
  } else {
    std::uint32_t over = 0;
    for (std::uint64_t j = 0; j < n; ++j) over |= rd16(vals + 4 * j) + rd16(vals + 4 * j + 2);
    if (over > 65535) return overflow(vals, bits, n);
    for (std::size_t i = 0; i < mapped; ++i) {
      const std::size_t j = mapped_src_[i], t = mapped_dst_[i];
      const std::uint32_t a = rd16(vals + 4 * j), b = rd16(vals + 4 * j + 2);
      p0[t] = a / 65535.0;
      p1[t] = b / 65535.0;
      p2[t] = static_cast<double>(65535 - a - b) / 65535.0;
    }
  }
  if (flags & 0x80) {
    // Eight ploidy bytes at a time: missing individuals are few.
    const int* dest = dest_.data();
    for (std::uint64_t j0 = 0; j0 < n; j0 += 8) {
      if ((load64(ploidy + j0) & 0x8080808080808080ull) == 0) continue;
      for (std::uint64_t j = j0; j < j0 + 8 && j < n; ++j) {
        const int t = dest[j];
        if ((ploidy[j] & 0x80) && t >= 0) p0[t] = p1[t] = p2[t] = 0;
      }
    }
  }
  return true;
}

// The first individual whose two stored values exceed the whole, for the
// message (constant ploidy 2, unphased).
bool bgen_source::overflow(const unsigned char* vals, unsigned bits, std::uint64_t n) {
  for (std::uint64_t j = 0; j < n; ++j) {
    const std::uint64_t a = bits == 8 ? vals[2 * j] : rd16(vals + 4 * j);
    const std::uint64_t b = bits == 8 ? vals[2 * j + 1] : rd16(vals + 4 * j + 2);
    if (a + b > (std::uint64_t(1) << bits) - 1) return overflow_at(j);
  }
  return overflow_at(0);
}

bool bgen_source::overflow_at(std::uint64_t j) {
  return fail_marker("the probabilities of individual " + num(j + 1) + " sum to more than 1");
}

// Any ploidy 0 to 2, phased or not, any bit depth: every individual's values
// are walked in file order, since the bit position depends on the ploidies
// before it.
bool bgen_source::decode_generic(const unsigned char* data, unsigned bits, bool phased, marker_data& m) {
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  const unsigned char* ploidy = data + 8;
  const unsigned char* vals = data + 10 + n;
  const std::uint64_t whole = (std::uint64_t(1) << bits) - 1;
  const double div = static_cast<double>(whole);
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  const int* dest = dest_.data();
  std::uint64_t at = 0;  // bit position
  auto get = [&]() {
    const std::uint64_t w = load64(vals + (at >> 3)) >> (at & 7);
    at += bits;
    return w & whole;
  };
  for (std::uint64_t j = 0; j < n; ++j) {
    const unsigned z = ploidy[j] & 0x7f;
    const bool missing = ploidy[j] & 0x80;
    const int t = dest[j];
    if (z == 2) {
      const std::uint64_t a = get(), b = get();
      if (!phased && a + b > whole) return overflow_at(j);
      if (t < 0) continue;
      if (missing) {
        p0[t] = p1[t] = p2[t] = 0;
      } else if (phased) {
        const double x = a / div, y = b / div;
        const double xc = (whole - a) / div, yc = (whole - b) / div;
        p0[t] = x * y;
        p1[t] = x * yc + y * xc;
        p2[t] = xc * yc;
      } else {
        p0[t] = a / div;
        p1[t] = b / div;
        p2[t] = (whole - a - b) / div;
      }
    } else if (z == 1) {
      const std::uint64_t a = get();
      if (t < 0) continue;
      if (missing) {
        p0[t] = p1[t] = p2[t] = 0;
      } else {
        p0[t] = a / div;
        p1[t] = 0;
        p2[t] = (whole - a) / div;
      }
    } else if (t >= 0) {
      p0[t] = p1[t] = p2[t] = 0;
    }
  }
  return true;
}
