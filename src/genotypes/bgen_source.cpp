/*
 * Reads marker blocks of a BGEN file (Layout 1 or 2; plain, zlib or zstd) into three probability
 * arrays per marker. open() checks the header and comes first; set_ranges() may then take up a
 * .bgi index, and set_mapping() says which array slot each individual goes to. Markers come out
 * either through next(), which reads and decodes in one step, or through next_line(), which copies
 * a raw block, and the const parse_line(), which decodes it with a scratch of its own. The second
 * way gives no messages: reopen_after() goes back to a record count, from where next() can meet
 * the same marker and word the error. The first error sticks, and next() keeps failing until the
 * source is reopened.
 */
#include "bgen_source.h"
#include "geno_range.h"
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
// One MiB. Files smaller than this get a buffer of their own size, and a field or block that is
// longer makes the buffer grow.
constexpr std::size_t input_chunk = std::size_t(1) << 20;

// The most a compressed byte can expand to: deflate stays below 1032:1; a
// zstd block of repeated bytes takes 4 bytes for 128 KiB. Used only to refuse
// absurd sizes before allocating for them, so the bounds are generous.
constexpr std::uint64_t zlib_ratio = 1100;
// 128 KiB from 4 bytes is 32768:1, so 40000 leaves some room above it.
constexpr std::uint64_t zstd_ratio = 40000;

// BGEN numbers are little-endian and stand at any address, so they are put together byte by byte:
// the bytes 34 12 (hex) give 0x1234 on every host.
inline std::uint32_t rd16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t rd32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Always reads 8 bytes, whatever the caller needs of them, which is why buffers carry padding. Bit
// 0 of the result is the lowest bit of the first byte on either byte order, as the bit reader and
// the missing-flag mask expect.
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
    // Space, control characters and DEL are refused; bytes from 0x80 up, as in UTF-8 text, pass
    // because the comparison is unsigned.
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
    // A frame must take at least one byte and no more than is left, otherwise the loop would not
    // end or len would wrap around.
    if (ZSTD_isError(used) || used == 0 || used > len) return ZSTD_CONTENTSIZE_ERROR;
    // Tests for overflow before adding, since the sizes are claims of the file and may be anything
    // up to 64 bits.
    if (one > ~0ull - total) return ZSTD_CONTENTSIZE_ERROR;
    total += one;
    src += used;
    len -= used;
  }
  return total;
}

}  // namespace

// The buffers of one decoding thread: the uncompressed probability data (+
// padding; grown, never zero-filled, so that a size claimed by a damaged
// block costs no memory until data arrive) and the inflaters' states.
struct bgen_source::scratch final : parse_scratch {
  std::unique_ptr<unsigned char[]> dec;
  std::uint64_t cap = 0;
  void* isal = nullptr;  // struct inflate_state, when built with ISA-L
  ZSTD_DCtx* zstd = nullptr;
  // Holds a usable zlib state only once zlib_ready is true; until then it is uninitialised and
  // must not be passed to inflateEnd.
  z_stream zs;
  bool zlib_ready = false;
  std::string snpid, rsid;  // the identifying strings
  char pos_text[16];

  scratch() = default;
  // Copying would free the inflaters' states twice.
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  ~scratch() override {
#ifdef KORVALINE_HAVE_ISAL
    delete static_cast<inflate_state*>(isal);
#endif
    if (zstd) ZSTD_freeDCtx(zstd);
    if (zlib_ready) inflateEnd(&zs);
  }
  // Room for d bytes and the padding. The old content is dropped when the buffer grows, so this
  // must come before decompression. The padding also takes the one byte past d that the inflaters
  // are allowed to write to reveal an overrun.
  void reserve(std::uint64_t d) {
    if (cap >= d + pad) return;
    dec.reset(new unsigned char[d + pad]);
    cap = d + pad;
  }
};

bgen_source::bgen_source() : own_(new scratch) {
  // Every 8-bit probability is one of 256 quotients, so decode_diploid looks them up instead of
  // dividing. The table is not changed after this, and the decoding threads share it.
  for (int x = 0; x < 256; ++x) tab8_[x] = x / 255.0;
  avx_ = vector_state::have_avx();
}

bgen_source::~bgen_source() { close(); }

// One per decoding thread: parse_line writes into it and casts it back to this type without a
// check, so it must be given a scratch made here.
std::unique_ptr<parse_scratch> bgen_source::make_scratch() const { return std::make_unique<scratch>(); }

void bgen_source::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string bgen_source::describe() const {
  // Picked by the number block_compression() returns, so the order of the three words matters.
  static const char* const blocks[] = {"uncompressed", "zlib", "zstd"};
  return "BGEN Layout " + std::to_string(layout()) + ", " + blocks[block_compression()] + " blocks, " +
         std::to_string(sample_count()) + " individuals, " + std::to_string(m_) + " markers";
}

// Keeps the first message, since later failures are often consequences of it. Returns false so
// that callers can return its result directly; kind_ is not touched and has to be set by callers
// that need another class than the one open() sets.
bool bgen_source::fail(const std::string& what) {
  if (!broken_) error_ = what;
  broken_ = true;
  return false;
}

// marker_ counts from 1 and must already stand at the marker in question, which is why the readers
// advance it before they touch the block.
bool bgen_source::fail_marker(const std::string& what) {
  return fail("marker " + num(static_cast<std::uint64_t>(marker_)) + ": " + what);
}

// take, peek and skip answer in the same way for an I/O error and for a file that ends;
// read_error_ tells the two apart here.
bool bgen_source::cut_short() {
  if (read_error_) return fail_marker(std::string("read error: ") + std::strerror(read_errno_));
  return fail_marker("the file ends inside this marker");
}

// ---------------------------------------------------------------- input

// Room for n bytes (at most the file) and the padding; keeps what is held.
void bgen_source::grow_input(std::uint64_t n) {
  if (n + pad <= in_cap_) return;
  // Pointers handed out by take or peek point into the old buffer and are invalid after this.
  std::unique_ptr<unsigned char[]> b(new unsigned char[n + pad]());
  if (in_end_ > in_beg_) std::memcpy(b.get(), in_.get() + in_beg_, in_end_ - in_beg_);
  in_end_ -= in_beg_;
  in_beg_ = 0;
  in_ = std::move(b);
  in_cap_ = n + pad;
}

// The pointer is good until the next take, peek or skip, which may move or replace the buffer.
// Callers therefore read a length out of it, or copy the text, before they ask for more. in_beg_
// and consumed_ must advance together, as the file's place is worked out from both.
const unsigned char* bgen_source::take(std::uint64_t n) {
  const unsigned char* p = peek(n);
  if (!p) return nullptr;
  in_beg_ += static_cast<std::size_t>(n);
  consumed_ += n;
  return p;
}

const unsigned char* bgen_source::peek(std::uint64_t n) {
  // Lengths come from the file, so a claim larger than what remains is refused before any memory
  // is taken for it.
  if (n > remaining()) return nullptr;
  std::size_t avail = in_end_ - in_beg_;
  if (avail < n) {
    // The unread bytes move to the front so that the n bytes asked for lie in one piece.
    if (in_beg_ > 0) {
      std::memmove(in_.get(), in_.get() + in_beg_, avail);
      in_beg_ = 0;
      in_end_ = avail;
    }
    // n is at most the rest of the file, so this is bounded by the file.
    if (n + pad > in_cap_) grow_input(std::max<std::uint64_t>(n, std::min<std::uint64_t>(size_, input_chunk)));
    while (in_end_ < n) {
      // Reads as much as the buffer holds, not just n, so that the many small fields of the
      // following blocks need no system call each. The padding is left out of the room.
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
  return in_.get() + in_beg_;
}

// Passes over n bytes without reading those that are not yet in the buffer.
bool bgen_source::skip(std::uint64_t n) {
  if (n > remaining()) return false;
  const std::size_t avail = in_end_ - in_beg_;
  if (n <= avail) {
    in_beg_ += static_cast<std::size_t>(n);
  } else {
    // The descriptor already stands behind the buffered bytes, so those are taken off: with 100
    // bytes held, skipping 250 seeks 150 forward.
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
  // The fixed fields up to and including the magic number take 20 bytes: offset, header length,
  // marker count, individual count, magic.
  if (n < 20) return false;
  if (std::memcmp(p + 16, "bgen", 4) == 0) return true;
  const std::uint32_t offset = rd32(p), lh = rd32(p + 4);
  // Older files may have zeros as the magic number. Four zero bytes alone prove little, so the
  // header length must be plausible too.
  return rd32(p + 16) == 0 && lh >= 20 && lh <= offset;
}

// Resets all state of an earlier file, then reads the header. A later set_ranges() and
// set_mapping() are needed again for each open, because both the index and the mapping are given
// up here.
bool bgen_source::open(const std::string& path) {
  close();
  error_.clear();
  // The class that errors in the content get; failures to open and index faults replace it.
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

  path_ = path;
  indexed_ = false;
  blocks_.clear();
  block_at_ = 0;
  delivered_ = 0;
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
  // Without a new set_mapping(), the first read maps every individual to its own place.
  mapping_set_ = false;
  return read_header();
}

bool bgen_source::read_header() {
  const unsigned char* p = take(8);
  if (!p) return fail("the file is too short for a BGEN header");
  // The offset is counted from byte 4 of the file, so the first marker begins at offset + 4.
  const std::uint64_t offset = rd32(p), lh = rd32(p + 4);
  if (lh < 20) return fail("the header length " + num(lh) + " is below 20");
  if (lh > offset)
    return fail("the header length " + num(lh) + " exceeds the offset " + num(offset) +
                " of the first marker");
  if (offset + 4 > size_)
    return fail("the first marker's offset " + num(offset) + " lies beyond the end of the file (" +
                num(size_) + " bytes)");
  // The header length includes its own four bytes, which the first take already consumed.
  p = take(lh - 4);  // within the file: lh <= offset
  if (!p) return fail(read_error_ ? std::string("read error: ") + std::strerror(read_errno_)
                                  : std::string("the file is too short for its header"));
  const std::uint64_t m = rd32(p), n = rd32(p + 4);
  const bool magic_bgen = std::memcmp(p + 8, "bgen", 4) == 0;
  const bool magic_zero = rd32(p + 8) == 0;
  // The flags are the last four bytes of the header, after free data of any length. p starts
  // behind the length field, hence lh - 8: with lh = 20 they are at p + 12, right after the magic
  // number.
  const std::uint32_t flags = rd32(p + lh - 8);
  if (!magic_bgen && !magic_zero)
    return fail("the magic number is neither \"bgen\" nor four zero bytes");
  // Bits 0-1 are the compression, bits 2-5 the layout. Flags of 0x80000009 mean zlib (1), Layout
  // 2, and, by the top bit, sample identifiers in the file.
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
  // The most uncompressed data the rest of the file could hold. Above 2^40 bytes the limit is
  // dropped, so the product cannot overflow; below, 2^40 * 40000 is far under 2^64.
  const std::uint64_t room = rest > (std::uint64_t(1) << 40) ? UINT64_MAX : rest * ratio;
  // Individuals are numbered with int in the mapping.
  if (n > 0x7fffffffu)
    return fail("the header announces " + num(n) + " individuals, more than can be analysed");
  // This comes before anything is sized by n: with 100 bytes left in a zlib file, at most 110000
  // individuals are believed.
  if (n > room) {
    // Even the first marker cannot be complete.
    marker_ = 1;
    return fail_marker("the file ends inside this marker");
  }

  // The identifier block may use the bytes between the header's end and the first marker, offset -
  // lh of them.
  if (flags >> 31) {
    if (!read_sample_ids(offset - lh)) return false;
  }
  // Whatever lies between the header (or the identifiers) and the first
  // marker is free space.
  first_block_ = offset + 4;
  // consumed_ is 4 + lh plus the identifier block, which read_sample_ids keeps within offset - lh,
  // so the difference cannot fall below zero.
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
  // Each identifier takes at least its 2-byte length. The test stands before the resize, so a
  // false count costs no memory.
  if (2 * n > len)
    return fail("the sample identifier block length " + num(lsi) + " is too small for " + num(n) +
                " identifiers");
  p = take(len);
  if (!p) return fail("the file is too short for its header");
  ids_.resize(static_cast<std::size_t>(n));
  std::uint64_t at = 0;
  for (std::uint64_t j = 0; j < n; ++j) {
    // Written as len - at, which cannot wrap because at never passes len, where at + l would need
    // a check of its own.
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
  // The identifiers must fill the block exactly; bytes left over mean that the lengths were
  // misread somewhere.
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

// dest[j] is the array slot of the file's individual j, negative when that individual is not
// wanted. A list shorter than the file leaves the rest unwanted. For {1, -1, 0} the source list
// becomes {0, 2}, the target list {1, 0}, and two slots are needed.
void bgen_source::set_mapping(const std::vector<int>& dest) {
  mapping_set_ = true;
  // The list as given is kept for reopen_after; the test avoids assigning it to itself.
  if (&mapping_ != &dest) mapping_ = dest;
  dest_ = dest;
  dest_.resize(static_cast<std::size_t>(n_), -1);
  mapped_src_.clear();
  mapped_dst_.clear();
  needed_slots_ = 0;
  identity_ = true;
  for (std::size_t j = 0; j < dest_.size(); ++j) {
    // A single individual that is missing or moved rules out the straight copy loop of
    // decode_diploid.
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
  // The decoders write to the mapped slots without any bounds check, so the caller must have sized
  // all three arrays beforehand.
  if (m.p0.size() < needed_slots_ || m.p1.size() < needed_slots_ || m.p2.size() < needed_slots_) {
    fail("the individuals are mapped beyond the marker's arrays");
    return failed;
  }
  if (indexed_) return next_indexed(m);
  for (;;) {
    if (marker_ == m_) {
      // Bytes after the last announced marker mean that the count or a block length is wrong, so
      // they are an error and not ignored.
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
    // Markers with more than two alleles are counted and passed over; the loop goes on to the next
    // block.
    ++skipped_;
  }
}

// len may be any 32-bit number from the file. take refuses it when the file is shorter, so the
// string never grows beyond what was really read.
bool bgen_source::read_text(std::string* out, std::uint64_t len) {
  const unsigned char* p = take(len);
  if (!p) return cut_short();
  out->assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
  return true;
}

// Reads one block field by field from the stream. True with *deliver false means a marker with
// more than two alleles that was passed over; the stream then stands at the next block, as it does
// after a delivered one.
bool bgen_source::read_block(marker_data& m, bool* deliver) {
  const unsigned char* p;
  // In Layout 1 each block repeats the number of individuals and has no allele count, as it allows
  // two alleles at most.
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

  // The rsid names the marker; the SNP id stands in when the rsid is empty.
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

// The streaming counterpart of decode_probabilities: the same checks, but bytes come from take, so
// a short file is told from a damaged block. A change to one belongs in the other as well.
bool bgen_source::read_probabilities(marker_data& m) {
  const unsigned char* p;
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  std::string why;
  scratch& s = *own_;
  if (layout_ == 1) {
    // Three 2-byte values for every individual.
    const std::uint64_t d = 6 * n;
    if (comp_ == none) {
      if (!(p = take(d))) return cut_short();
      return decode_layout1(p, m);
    }
    if (!(p = take(4))) return cut_short();
    const std::uint64_t c = rd32(p);
    if (c > remaining()) return cut_short();
    // Refuses a block before d bytes are allocated: 500000 individuals need 3000000 bytes, which
    // fewer than 2728 compressed bytes cannot give.
    if (d > c * zlib_ratio)
      return fail_marker("the " + num(c) + " compressed bytes cannot hold the " + num(d) +
                         " bytes of " + num(n) + " individuals");
    if (!(p = take(c))) return cut_short();
    if (!inflate_block(s, p, c, d, &why)) return fail_marker(why);
    return decode_layout1(s.dec.get(), m);
  }
  if (!(p = take(4))) return cut_short();
  // In Layout 2 this length covers everything after it. With compression that includes the 4-byte
  // uncompressed size, so the compressed data are c - 4 bytes.
  const std::uint64_t c = rd32(p);
  if (c > remaining()) return cut_short();
  if (comp_ == none) {
    if (!(p = take(c))) return cut_short();
    return decode_layout2(p, c, m, &why) || fail_marker(why);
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
  if (!inflate_block(s, p, c - 4, d, &why)) return fail_marker(why);
  return decode_layout2(s.dec.get(), d, m, &why) || fail_marker(why);
}

// The probability data of a block in memory (from the length C on, `len`
// bytes, exactly those of the block), with the checks of read_probabilities.
bool bgen_source::decode_probabilities(const unsigned char* p, std::uint64_t len, marker_data& m, scratch& s,
                                       std::string* why) const {
  // Works from memory and changes nothing in the source, so several threads may call it at once,
  // each with its own scratch and marker.
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  // why may be null, as when parse_line decodes: then just the result counts.
  auto no = [why](std::string w) {
    if (why) *why = std::move(w);
    return false;
  };
  const char* const ends = "the file ends inside this marker";
  if (layout_ == 1) {
    const std::uint64_t d = 6 * n;
    if (comp_ == none) {
      if (len != d) return no(ends);
      return decode_layout1(p, m);
    }
    if (len < 4) return no(ends);
    const std::uint64_t c = rd32(p);
    // The stored length must agree exactly with the bytes handed over, since there is no stream
    // behind them to read on from.
    if (c != len - 4) return no(ends);
    if (d > c * zlib_ratio)
      return no("the " + num(c) + " compressed bytes cannot hold the " + num(d) + " bytes of " + num(n) +
                " individuals");
    if (!inflate_block(s, p + 4, c, d, why)) return false;
    return decode_layout1(s.dec.get(), m);
  }
  if (len < 4) return no(ends);
  const std::uint64_t c = rd32(p);
  if (c != len - 4) return no(ends);
  if (comp_ == none) return decode_layout2(p + 4, c, m, why);
  if (c < 4) return no("the block length " + num(c) + " is too small to hold the uncompressed size");
  const std::uint64_t d = rd32(p + 4);
  if (d < 10 + n || d > 10 + 9 * n)
    return no("the uncompressed size " + num(d) + " is not possible for " + num(n) + " individuals");
  const std::uint64_t ratio = comp_ == zlib ? zlib_ratio : zstd_ratio;
  if (d > (c - 4) * ratio)
    return no("the " + num(c - 4) + " compressed bytes cannot hold the uncompressed size " + num(d));
  if (!inflate_block(s, p + 8, c - 4, d, why)) return false;
  return decode_layout2(s.dec.get(), d, m, why);
}

// Decompresses src into s.dec, which must then hold exactly d bytes.
bool bgen_source::inflate_block(scratch& s, const unsigned char* src, std::uint64_t src_len, std::uint64_t d,
                                std::string* why) const {
  auto no = [why](std::string w) {
    if (why) *why = std::move(w);
    return false;
  };
  const char* const damaged = "the compressed probability data are damaged";
  std::uint64_t got = 0;
  // Stays false for zstd, whose decompression call takes in the whole input or fails.
  bool trailing = false;
  if (comp_ == zstd) {
    // The state is made at the first zstd block and reused for all later ones of this scratch.
    if (!s.zstd) s.zstd = ZSTD_createDCtx();
    if (!s.zstd) return no("out of memory for zstd");
    // Frames that declare their sizes (as writers' one-shot compression
    // does) are checked before any decompression.
    const unsigned long long declared = zstd_declared_size(src, static_cast<std::size_t>(src_len));
    if (declared == ZSTD_CONTENTSIZE_ERROR) return no(damaged);
    // A frame without a declared size is not refused here; its true size is compared after
    // decompression.
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != d)
      return no("the probability data decompress to " + num(declared) + " bytes where the block gives " + num(d));
    s.reserve(d);
    // One byte more than d is offered. Output that is longer than the block states then shows up
    // as got != d or as a full buffer, instead of passing as a cut result.
    const std::size_t r = ZSTD_decompressDCtx(s.zstd, s.dec.get(), static_cast<std::size_t>(d) + 1, src,
                                             static_cast<std::size_t>(src_len));
    // On every thread that inflates: see vector_state.h.
    clear_upper_vector_state(avx_);
    if (ZSTD_isError(r)) {
      if (ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall)
        return no("the probability data decompress to more than the " + num(d) + " bytes the block gives");
      return no(damaged);
    }
    got = r;
  } else {
    // The zlib header as zlib checks it (ISA-L lets a window size above
    // 32 KiB pass): both inflaters then agree on every block.
    if (src_len < 2) return no(damaged);
    const unsigned cmf = src[0], flg = src[1];
    // Method 8 (deflate), a window of at most 32 KiB, the two bytes as one number divisible by 31,
    // and no preset dictionary. The common header 78 9c passes: 0x789c is 30876 = 31 * 996.
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20)) return no(damaged);
    s.reserve(d);
#ifdef KORVALINE_HAVE_ISAL
    if (fast_inflate_) {
      if (!s.isal) s.isal = new inflate_state;
      inflate_state& st = *static_cast<inflate_state*>(s.isal);
      // The memory of the state is reused, but every block is a stream of its own and needs a
      // fresh start.
      isal_inflate_init(&st);
      st.crc_flag = ISAL_ZLIB;
      st.next_in = const_cast<unsigned char*>(src);
      st.avail_in = static_cast<std::uint32_t>(src_len);
      st.next_out = s.dec.get();
      st.avail_out = static_cast<std::uint32_t>(d + 1);
      const int rc = isal_inflate_stateless(&st);
      clear_upper_vector_state(avx_);
      if (rc == ISAL_OUT_OVERFLOW)
        return no("the probability data decompress to more than the " + num(d) + " bytes the block gives");
      if (rc != ISAL_DECOMP_OK) return no(damaged);
      got = st.total_out;
      trailing = st.avail_in != 0;
    } else
#endif
    {
      if (!s.zlib_ready) {
        std::memset(&s.zs, 0, sizeof s.zs);
        if (inflateInit(&s.zs) != Z_OK) return no("out of memory for zlib");
        s.zlib_ready = true;
      } else {
        // Cheaper than ending and initialising again, and it also clears what a damaged block
        // before this one left behind.
        inflateReset(&s.zs);
      }
      s.zs.next_in = const_cast<Bytef*>(src);
      s.zs.avail_in = static_cast<uInt>(src_len);
      s.zs.next_out = s.dec.get();
      s.zs.avail_out = static_cast<uInt>(d + 1);
      const int rc = inflate(&s.zs, Z_FINISH);
      // With all input and output given at once, Z_FINISH must reach the end of the stream in this
      // one call. Anything else is an error, and a full output buffer tells an overrun from
      // damage.
      if (rc != Z_STREAM_END) {
        if (s.zs.avail_out == 0)
          return no("the probability data decompress to more than the " + num(d) + " bytes the block gives");
        return no(damaged);
      }
      got = s.zs.total_out;
      trailing = s.zs.avail_in != 0;
    }
  }
  if (got != d) return no("the probability data decompress to " + num(got) + " bytes where the block gives " + num(d));
  // Compressed input left over would mean that the stated block length and the stream disagree.
  if (trailing) return no("the compressed probability data end before the block does");
  return true;
}

// Values are 16-bit counts of 1/32768, so 32768 is 1 and 16384 is 0.5. Just the wanted individuals
// are visited, which works because every record has the same 6 bytes. It returns true to fit its
// callers' return statements.
bool bgen_source::decode_layout1(const unsigned char* data, marker_data& m) const {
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
bool bgen_source::read_layout2_head(const unsigned char* data, std::uint64_t d, layout2_head* h,
                                    std::string* why) const {
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  // Hides the member of the same name, which changes the source and so cannot be used from a const
  // method. The marker's number is added by the caller that reports the text.
  auto fail_marker = [why](std::string w) {
    if (why) *why = std::move(w);
    return false;
  };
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
  // With two alleles an individual of ploidy z stores z values either way: one per haplotype when
  // phased, or z + 1 genotypes less the last when not.
  std::uint64_t v = 0;  // stored values
  unsigned char flags = 0;  // the top bits of all ploidy bytes
  bool bad = false;
  if (diploid) {
    // The common case, in one pass that the compiler vectorises: every byte
    // is 2, with or without the missing bit.
    unsigned char off = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
      // Zero exactly when the low seven bits are 2; the OR keeps any deviation without a branch in
      // the loop.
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
  // The passes above just note that something is wrong; this slower one finds the first such
  // individual for the message.
  if (bad) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const unsigned z = ploidy[j] & 0x7f;
      if (z < pmin || z > pmax)
        return fail_marker("individual " + num(j + 1) + " has the ploidy byte " + num(ploidy[j]) +
                           ", outside the ploidy range " + num(pmin) + ".." + num(pmax));
    }
  }
  // The phased flag and the number of bits follow the ploidy bytes, at 8 + n and 9 + n, and the
  // packed values start at 10 + n.
  const unsigned phased = data[8 + n];
  if (phased > 1) return fail_marker("the phased flag is " + num(phased) + " (0 or 1 expected)");
  const unsigned bits = data[9 + n];
  if (bits < 1 || bits > 32)
    return fail_marker(num(bits) + " bits per probability is out of range (1 to 32)");
  // The packed bits are rounded up to whole bytes: 3 diploid individuals at 3 bits store 6 values
  // in 18 bits, so 3 bytes, and 10 + 3 + 3 = 16 in all. Since d must match, the decoders can walk
  // the values without checking for the end.
  const std::uint64_t want = 10 + n + (bits * v + 7) / 8;
  if (d != want)
    return fail_marker("the probability data take " + num(d) + " bytes where the layout gives " + num(want));
  h->diploid = diploid;
  h->phased = phased != 0;
  h->bits = bits;
  h->flags = flags;
  return true;
}

bool bgen_source::decode_layout2(const unsigned char* data, std::uint64_t d, marker_data& m, std::string* why) const {
  layout2_head h;
  if (!read_layout2_head(data, d, &h, why)) return false;
  // The fast path needs each individual's values at a place that follows from its number alone,
  // and whole bytes per value. Everything else takes the bitwise walk, which gives the same kind
  // of result.
  if (!h.diploid || h.phased || (h.bits != 8 && h.bits != 16)) return decode_generic(data, h.bits, h.phased, m, why);
  return decode_diploid(data, h.bits, h.flags, m, why);
}

// Constant ploidy 2, unphased, 8 or 16 bits: checked in one pass (an OR of
// the sums exceeds the whole exactly when one sum does), then decoded
// without regard to the missing flag, which is applied afterwards (`flags`:
// the top bits of all ploidy bytes).
bool bgen_source::decode_diploid(const unsigned char* data, unsigned bits, unsigned char flags, marker_data& m,
                                 std::string* why) const {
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
    // 255 is all ones in 8 bits: sums up to it leave bit 8 clear and larger ones, at most 510, set
    // it. Missing and unwanted individuals are tested too.
    for (std::uint64_t j = 0; j < n; ++j) over |= static_cast<unsigned>(vals[2 * j]) + vals[2 * j + 1];
    if (over > 255) return overflow(vals, bits, n, why);
    // Source and slot are the same for every individual here, so the two index lists need not be
    // read.
    if (identity_) {
      for (std::size_t j = 0; j < mapped; ++j) {
        const unsigned a = vals[2 * j], b = vals[2 * j + 1];
        p0[j] = tab[a];
        p1[j] = tab[b];
        // The third probability is not stored. The index cannot go below zero because every sum
        // was checked above; this order must stay.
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
    if (over > 65535) return overflow(vals, bits, n, why);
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
    // The load for the last group may reach past the ploidy bytes into the flag, the bit count or
    // the values. That can at worst cause a needless look, as the inner loop stops at n.
    for (std::uint64_t j0 = 0; j0 < n; j0 += 8) {
      if ((load64(ploidy + j0) & 0x8080808080808080ull) == 0) continue;
      for (std::uint64_t j = j0; j < j0 + 8 && j < n; ++j) {
        const int t = dest[j];
        // All three zero marks a missing genotype. Whatever the decoding above wrote for this
        // individual is replaced.
        if ((ploidy[j] & 0x80) && t >= 0) p0[t] = p1[t] = p2[t] = 0;
      }
    }
  }
  return true;
}

// The first individual whose two stored values exceed the whole, for the
// message (constant ploidy 2, unphased).
bool bgen_source::overflow(const unsigned char* vals, unsigned bits, std::uint64_t n, std::string* why) const {
  // Runs after the combined test has failed, so the ordinary block does not pay for the search.
  for (std::uint64_t j = 0; j < n; ++j) {
    const std::uint64_t a = bits == 8 ? vals[2 * j] : rd16(vals + 4 * j);
    const std::uint64_t b = bits == 8 ? vals[2 * j + 1] : rd16(vals + 4 * j + 2);
    if (a + b > (std::uint64_t(1) << bits) - 1) return overflow_at(j, why);
  }
  return overflow_at(0, why);
}

bool bgen_source::overflow_at(std::uint64_t j, std::string* why) const {
  if (why) *why = "the probabilities of individual " + num(j + 1) + " sum to more than 1";
  return false;
}

// Any ploidy 0 to 2, phased or not, any bit depth: every individual's values
// are walked in file order, since the bit position depends on the ploidies
// before it.
bool bgen_source::decode_generic(const unsigned char* data, unsigned bits, bool phased, marker_data& m,
                                 std::string* why) const {
  const std::uint64_t n = static_cast<std::uint64_t>(n_);
  const unsigned char* ploidy = data + 8;
  const unsigned char* vals = data + 10 + n;
  // The value that stands for 1. In 64 bits the shift also works for 32-bit values: 8 bits give
  // 255, 32 bits give 4294967295.
  const std::uint64_t whole = (std::uint64_t(1) << bits) - 1;
  const double div = static_cast<double>(whole);
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  const int* dest = dest_.data();
  std::uint64_t at = 0;  // bit position
  auto get = [&]() {
    // Loads from the byte that holds the first bit and shifts away up to 7 lower bits. At most 7 +
    // 32 = 39 bits are needed, so 8 bytes are enough. For 12-bit values the second starts at bit
    // 12: byte 1, shifted by 4. Near the end the load runs into the padding.
    const std::uint64_t w = load64(vals + (at >> 3)) >> (at & 7);
    at += bits;
    return w & whole;
  };
  for (std::uint64_t j = 0; j < n; ++j) {
    const unsigned z = ploidy[j] & 0x7f;
    const bool missing = ploidy[j] & 0x80;
    const int t = dest[j];
    if (z == 2) {
      // Both values are fetched before any test or continue: unwanted and missing individuals
      // store them as well, and leaving them out would shift everyone after them.
      const std::uint64_t a = get(), b = get();
      // Phased values belong to two separate haplotypes, so each may reach the whole and their sum
      // has no limit of 1.
      if (!phased && a + b > whole) return overflow_at(j, why);
      if (t < 0) continue;
      if (missing) {
        p0[t] = p1[t] = p2[t] = 0;
      } else if (phased) {
        // x and y are the chances of the first allele on each haplotype, and the genotype follows
        // by multiplying them. With x = 1 and y = 0.25 the result is 0.25, 0.75, 0.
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
        // One copy has no heterozygous state: the two alleles are put where the two homozygotes
        // stand.
        p0[t] = a / div;
        p1[t] = 0;
        p2[t] = (whole - a) / div;
      }
    } else if (t >= 0) {
      // Ploidy 0 stores no values, so the bit position stays, and the individual is treated as
      // missing.
      p0[t] = p1[t] = p2[t] = 0;
    }
  }
  return true;
}

// ---------------------------------------------------------------- blocks on the workers

// The length of the block at the current place, from the lengths it stores;
// nothing is consumed. Its probability data are not read.
bool bgen_source::locate_block(std::uint64_t* len, std::uint32_t* alleles) {
  std::uint64_t at = 0;
  const std::uint64_t rest = remaining();
  // The next k bytes of the block, in the buffer.
  auto field = [&](std::uint64_t k) -> const unsigned char* {
    if (k > rest - at) return nullptr;
    // The buffer has to reach from the block's start to this field, since nothing is consumed. A
    // returned pointer lasts until the next field call, so each length is read from it at once.
    const unsigned char* b = peek(at + k);
    if (!b) return nullptr;
    const unsigned char* q = b + at;
    at += k;
    return q;
  };
  auto pass = [&](std::uint64_t k) {
    if (k > rest - at) return false;
    // Moves on by arithmetic alone, with nothing read. So the probability data, the bulk of the
    // block, are not fetched here, just required to fit in the file.
    at += k;
    return true;
  };
  const unsigned char* p;
  if (layout_ == 1 && !field(4)) return false;
  for (int i = 0; i < 3; ++i) {
    // SNP id, rsid and chromosome, each behind its 2-byte length.
    if (!(p = field(2)) || !pass(rd16(p))) return false;
  }
  if (!field(4)) return false;
  std::uint32_t k = 2;
  if (layout_ == 2) {
    if (!(p = field(2))) return false;
    k = rd16(p);
    if (k < 2) return false;
  }
  for (std::uint32_t a = 0; a < k; ++a) {
    if (!(p = field(4)) || !pass(rd32(p))) return false;
  }
  // Uncompressed Layout 1 data have no length field, as their size follows from the number of
  // individuals.
  if (layout_ == 1 && comp_ == none) {
    if (!pass(6 * static_cast<std::uint64_t>(n_))) return false;
  } else {
    if (!(p = field(4)) || !pass(rd32(p))) return false;
  }
  *len = at;
  *alleles = k;
  return true;
}

// Appends the next len bytes to `bytes`, first from the buffer, then straight from the file. On
// false `bytes` may hold a part of the block, and read_error_ tells an I/O error from a file that
// ends.
bool bgen_source::take_into(std::string& bytes, std::uint64_t len) {
  if (len > remaining()) return false;
  const std::size_t avail = in_end_ - in_beg_;
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(avail, len));
  bytes.append(reinterpret_cast<const char*>(in_.get() + in_beg_), k);
  in_beg_ += k;
  consumed_ += k;
  const std::uint64_t rest = len - k;
  if (rest == 0) return true;
  // The buffer is empty: the file's place is consumed_, and the rest of a
  // block larger than the buffer goes straight to its destination.
  const std::size_t old = bytes.size();
  bytes.resize(old + static_cast<std::size_t>(rest));
  std::uint64_t got = 0;
  while (got < rest) {
    const ssize_t r = ::pread(fd_, &bytes[old + got], static_cast<std::size_t>(rest - got),
                              static_cast<off_t>(consumed_ + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      read_errno_ = errno;
      read_error_ = true;
      return false;
    }
    if (r == 0) return false;
    got += static_cast<std::uint64_t>(r);
  }
  // pread leaves the descriptor's place alone, so it is moved behind the block here; otherwise the
  // next read would deliver these bytes again.
  if (::lseek(fd_, static_cast<off_t>(consumed_ + rest), SEEK_SET) < 0) {
    read_errno_ = errno;
    read_error_ = true;
    return false;
  }
  in_beg_ = in_end_ = 0;
  consumed_ += rest;
  return true;
}

// bytes: 8 bytes naming the index row (its number + 1, 0 without index),
// the block as the file holds it, then `pad` bytes.
line_source::line_read bgen_source::next_line(std::string& bytes, int* member) {
  *member = -1;
  if (broken_ || finished_) return line_read::stop;
  if (!mapping_set_) identity_mapping();
  // Eight zero bytes say that no index row belongs to the block; the indexed branch writes over
  // them.
  bytes.assign(8, '\0');
  if (indexed_) {
    for (;;) {
      if (block_at_ == blocks_.size()) return line_read::stop;
      const indexed_block& b = blocks_[block_at_];
      if (b.row.alleles > 2) {
        ++block_at_;
        ++skipped_;
        marker_ = b.marker;
        continue;
      }
      if (!read_indexed(b, bytes)) return line_read::trouble;
      // The number is taken after the increment, so the first row gives 1 and 0 keeps its meaning.
      // parse_line takes the 1 off again.
      const std::uint64_t row = ++block_at_;
      std::memcpy(&bytes[0], &row, 8);
      marker_ = b.marker;
      ++delivered_;
      bytes.append(pad, '\0');
      return line_read::line;
    }
  }
  for (;;) {
    // The end, or a file that ends before the markers it announces: next()
    // says which.
    if (marker_ == m_ || remaining() == 0) return line_read::stop;
    std::uint64_t len = 0;
    std::uint32_t k = 0;
    // Fails before marker_ is advanced and without a message.
    if (!locate_block(&len, &k)) return line_read::trouble;
    ++marker_;
    if (k > 2) {
      if (!skip(len)) return line_read::trouble;
      ++skipped_;
      continue;
    }
    if (!take_into(bytes, len)) return line_read::trouble;
    bytes.append(pad, '\0');
    return line_read::line;
  }
}

// Decodes what next_line produced. It is const and keeps its working state in the scratch, so
// blocks may be decoded in any order and on several threads. False covers every fault, with no
// reason given.
bool bgen_source::parse_line(const std::string& bytes, marker_data& m, parse_scratch* ps) const {
  if (bytes.size() < 8 + pad) return false;
  if (m.p0.size() < needed_slots_ || m.p1.size() < needed_slots_ || m.p2.size() < needed_slots_) return false;
  std::unique_ptr<scratch> own;
  scratch* s = static_cast<scratch*>(ps);
  // A caller without a scratch gets one for this call, which costs a new buffer and inflater state
  // every time.
  if (!s) s = (own = std::make_unique<scratch>()).get();
  std::uint64_t row;
  std::memcpy(&row, bytes.data(), 8);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 8;
  bool ident = false;
  if (!decode_block(p, bytes.size() - 8 - pad, m, *s, nullptr, &ident)) return false;
  // For a block found through the index, the variant it holds must be the one that the index row
  // names.
  if (row > 0 && (row > blocks_.size() || !is_indexed_variant(blocks_[row - 1], m, s->rsid))) return false;
  return true;
}

// The variant identifying data lie before the (compressed) probabilities:
// in Layout 1 after the individual count, then SNP id, rsid and chromosome,
// each after its 2-byte length.
std::string_view bgen_source::record_chromosome(const std::string& bytes) const {
  // Finds the chromosome without decompressing anything. The view points into `bytes` and lasts no
  // longer than it; a record that is too short gives an empty view.
  if (bytes.size() < 8 + pad) return {};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 8;
  const std::uint64_t len = bytes.size() - 8 - pad;
  std::uint64_t at = layout_ == 1 ? 4 : 0;
  for (int field = 0; field < 3; ++field) {
    if (len < at || len - at < 2) return {};
    const std::uint64_t l = rd16(p + at);
    at += 2;
    if (len - at < l) return {};
    if (field == 2) return std::string_view(reinterpret_cast<const char*>(p + at), static_cast<std::size_t>(l));
    at += l;
  }
  return {};
}

// Checks and decodes one block of exactly len bytes. *ident_fault is true when the bytes do not
// have the shape of such a block, which through an index means a wrong place or size; it is false
// when the shape fits but the content is bad. next_indexed blames the index or the marker
// accordingly.
bool bgen_source::decode_block(const unsigned char* p, std::uint64_t len, marker_data& m, scratch& s,
                               std::string* why, bool* ident_fault) const {
  std::uint64_t at = 0;
  *ident_fault = true;
  auto no = [why](std::string w) {
    if (why) *why = std::move(w);
    return false;
  };
  const char* const ends = "the file ends inside this marker";
  auto text = [&](std::string* out, std::uint64_t width) {
    if (len - at < width) return false;
    const std::uint64_t l = width == 2 ? rd16(p + at) : rd32(p + at);
    at += width;
    if (len - at < l) return false;
    out->assign(reinterpret_cast<const char*>(p + at), static_cast<std::size_t>(l));
    at += l;
    return true;
  };
  if (layout_ == 1) {
    if (len < 4) return no(ends);
    const std::uint64_t n = rd32(p);
    at = 4;
    if (n != static_cast<std::uint64_t>(n_)) {
      *ident_fault = false;
      return no("the block gives " + num(n) + " individuals where the header gives " +
                num(static_cast<std::uint64_t>(n_)));
    }
  }
  if (!text(&s.snpid, 2) || !text(&s.rsid, 2) || !text(&m.id1, 2)) return no(ends);
  if (len - at < 4) return no(ends);
  const std::uint32_t pos = rd32(p + at);
  at += 4;
  if (layout_ == 2) {
    if (len - at < 2) return no(ends);
    const std::uint32_t k = rd16(p + at);
    at += 2;
    if (k < 2) {
      *ident_fault = false;
      return no("the allele count is " + num(k) + " (at least 2 are needed)");
    }
    // Callers pass over such markers beforehand, so finding one here counts as a block that is not
    // the expected one.
    if (k > 2) return no("the block has " + num(k) + " alleles");
  }
  if (!text(&m.allele_a, 4) || !text(&m.allele_b, 4)) return no(ends);
  // The probability data: exactly the rest of the block.
  const std::uint64_t rest = len - at;
  if (layout_ == 1 && comp_ == none ? rest != 6 * static_cast<std::uint64_t>(n_)
                                    : rest < 4 || rd32(p + at) != rest - 4)
    return no(ends);
  *ident_fault = false;
  const std::string& id2 = s.rsid.empty() ? s.snpid : s.rsid;
  if (!plain_field(m.id1.data(), m.id1.size()))
    return no("the chromosome is empty or holds white space or control characters");
  if (!plain_field(id2.data(), id2.size()))
    return no("the identifier is empty or holds white space or control characters");
  if (!plain_field(m.allele_a.data(), m.allele_a.size()) || !plain_field(m.allele_b.data(), m.allele_b.size()))
    return no("an allele is empty or holds white space or control characters");
  // Copied, not swapped as in read_block: the callers still compare s.rsid with the index row
  // afterwards.
  m.id2.assign(id2);
  // A 32-bit position has at most 10 digits, so the 16 characters are enough and the conversion
  // cannot fail.
  const auto tc = std::to_chars(s.pos_text, s.pos_text + sizeof s.pos_text, pos);
  m.pos.assign(s.pos_text, tc.ptr);
  return decode_probabilities(p + at, rest, m, s, why);
}

// Puts the source right after the given number of delivered records, clearing any error. False
// when the file cannot be brought there.
bool bgen_source::reopen_after(std::int64_t records, marker_data&) {
  if (indexed_) {
    // Blocks read through the index are read by their places: only the
    // count of those passed over starts again.
    broken_ = finished_ = read_error_ = false;
    error_.clear();
    block_at_ = 0;
    delivered_ = skipped_ = 0;
    // Counts delivered blocks, not rows: multiallelic rows in between are passed and counted as
    // skipped, as in the first reading. No block is read.
    while (delivered_ < records) {
      if (block_at_ == blocks_.size()) return false;
      const indexed_block& b = blocks_[block_at_++];
      marker_ = b.marker;
      if (b.row.alleles > 2)
        ++skipped_;
      else
        ++delivered_;
    }
    return true;
  }
  // Copied first, because open() gives up the mapping and set_mapping() writes to this member.
  const std::vector<int> mapping = mapping_;
  const bool mapped = mapping_set_;
  if (!open(path_)) return false;
  if (mapped) set_mapping(mapping);
  std::string bytes;
  int member;
  // The way back leads through the same reader, so skipped markers are counted again; nothing is
  // decompressed.
  for (std::int64_t i = 0; i < records; ++i)
    if (next_line(bytes, &member) != line_read::line) return false;
  return true;
}

// ---------------------------------------------------------------- the index

bool bgen_source::fail_index(const std::string& what) {
  kind_ = error_class::inconsistent;
  return fail("the index [ " + index_name_ + " ] does not fit the file: " + what);
}

// Takes up the index when there is one; without it the source stays sequential and true is
// returned. Call it after open() and before reading. An index that does not fit the file is an
// error, not a reason to fall back to reading everything.
bool bgen_source::set_ranges(const std::vector<geno_range>& ranges) {
  indexed_ = false;
  blocks_.clear();
  // An earlier failure keeps its own message and shows itself at the first read.
  if (fd_ < 0 || broken_) return true;
  const std::string index = path_ + ".bgi";
  struct stat st;
  if (::stat(index.c_str(), &st) != 0) return true;  // none: the scan filters
  index_name_ = index;
  // For comparison with the bytes stored in the index. pread is used so that the descriptor stays
  // where the sequential reading has it.
  std::string first(static_cast<std::size_t>(std::min<std::uint64_t>(size_, 1000)), '\0');
  for (std::size_t got = 0; got < first.size();) {
    const ssize_t r = ::pread(fd_, &first[got], first.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return fail(std::string("read error: ") + std::strerror(r < 0 ? errno : EIO));
    got += static_cast<std::size_t>(r);
  }
  std::vector<bgi_row> rows;
  std::string why;
  // No more rows than the header's count are made room for (a damaged
  // header may announce billions).
  const std::size_t hint = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(m_), 1u << 24));
  std::vector<char> text(16);
  const auto wanted = [&](const std::string& chrom, std::int64_t pos) {
    const auto tc = std::to_chars(text.data(), text.data() + text.size(), pos);
    return ::in_ranges(ranges, chrom, std::string_view(text.data(), static_cast<std::size_t>(tc.ptr - text.data())));
  };
  // `wanted` serves as the filter, so rows outside the ranges come back without names and alleles,
  // but with the offsets and sizes checked below.
  if (!read_bgen_index(index, size_, first, hint, wanted, &rows, &why)) {
    kind_ = error_class::inconsistent;
    return fail("the index [ " + index + " ] " + why);
  }
  if (rows.size() != static_cast<std::uint64_t>(m_))
    return fail_index("it lists " + num(rows.size()) + " variants where the header announces " +
                      num(static_cast<std::uint64_t>(m_)));
  // The blocks follow each other from the first to the end of the file.
  std::uint64_t expected = first_block_;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bgi_row& r = rows[i];
    // Formed only for a message (once per row, it weighed on a short --range).
    const auto which = [&] { return "variant " + num(i + 1) + " (" + r.chrom + ":" + std::to_string(r.pos) + ")"; };
    // The sign and the offset are tested first, so that the casts keep the value and the
    // subtraction from size_ cannot wrap.
    if (r.offset < 0 || r.size <= 0 || static_cast<std::uint64_t>(r.offset) > size_ ||
        static_cast<std::uint64_t>(r.size) > size_ - static_cast<std::uint64_t>(r.offset))
      return fail_index(which() + " lies past the end of the file (" + num(size_) + " bytes)");
    // No gap and no overlap: when the first block starts at byte 1000 and takes 200, the second
    // must start at 1200. Together with the test of the end this ties every row to the file,
    // wanted or not.
    if (static_cast<std::uint64_t>(r.offset) != expected)
      return fail_index(which() + " starts at byte " + std::to_string(r.offset) + " where " +
                        (i == 0 ? "the first marker block starts at byte " : "the block before it ends at byte ") +
                        num(expected));
    // A position in a block has 32 bits, so a larger one can never match; the limit also keeps its
    // digits within the text buffer of is_indexed_variant.
    if (r.alleles < 2 || r.pos < 0 || r.pos > 0xffffffffll)
      return fail_index(which() + " cannot be a BGEN variant (" + std::to_string(r.alleles) + " alleles)");
    expected += static_cast<std::uint64_t>(r.size);
  }
  if (expected != size_)
    return fail_index("its last variant ends at byte " + num(expected) + " where the file ends at byte " + num(size_));
  index_chroms_ = chrom_list();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Collects the chromosomes of all rows, including those outside the ranges.
    index_chroms_.add(rows[i].chrom);
    if (wanted(rows[i].chrom, rows[i].pos))
      blocks_.push_back(indexed_block{std::move(rows[i]), static_cast<std::int64_t>(i + 1)});
  }
  // Set last, so that an index which failed a check is never read through.
  indexed_ = true;
  block_at_ = 0;
  delivered_ = 0;
  return true;
}

// Appends the block by its absolute place, leaving the descriptor alone. Its size was checked
// against the file in set_ranges, which bounds the memory taken here.
bool bgen_source::read_indexed(const indexed_block& b, std::string& bytes) {
  const std::size_t old = bytes.size();
  const std::uint64_t size = static_cast<std::uint64_t>(b.row.size);
  bytes.resize(old + static_cast<std::size_t>(size));
  std::uint64_t got = 0;
  while (got < size) {
    const ssize_t r = ::pread(fd_, &bytes[old + got], static_cast<std::size_t>(size - got),
                              static_cast<off_t>(static_cast<std::uint64_t>(b.row.offset) + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      read_errno_ = errno;
      read_error_ = true;
      return false;
    }
    if (r == 0) return false;  // shorter than it was at open
    got += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool bgen_source::is_indexed_variant(const indexed_block& b, const marker_data& m, const std::string& rsid) {
  char text[16];
  const auto tc = std::to_chars(text, text + sizeof text, b.row.pos);
  // Compares the block's own rsid and not m.id2, which holds the SNP id when the rsid is empty.
  // Positions are compared as text, the form in which the marker keeps them.
  return m.id1 == b.row.chrom && m.pos == std::string_view(text, static_cast<std::size_t>(tc.ptr - text)) &&
         rsid == b.row.rsid && m.allele_a == b.row.allele1 && m.allele_b == b.row.allele2;
}

// The counterpart of the loop in next() for a file with an index: it goes through the wanted rows
// and fetches each block by its place. A block must both decode and be the variant its row names
// before it is delivered.
geno_source::result bgen_source::next_indexed(marker_data& m) {
  for (;;) {
    if (block_at_ == blocks_.size()) {
      finished_ = true;
      return end;
    }
    const indexed_block& b = blocks_[block_at_++];
    // The marker's number in the whole file, so messages name the same marker with or without
    // ranges.
    marker_ = b.marker;
    if (b.row.alleles > 2) {
      ++skipped_;
      continue;
    }
    block_bytes_.clear();
    if (!read_indexed(b, block_bytes_)) {
      cut_short();
      return failed;
    }
    // The bit reader may load up to 8 bytes at the last value, so uncompressed data in this string
    // need the padding too.
    block_bytes_.append(pad, '\0');
    std::string why;
    bool ident = false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(block_bytes_.data());
    if (!decode_block(p, static_cast<std::uint64_t>(b.row.size), m, *own_, &why, &ident)) {
      if (ident)
        fail_index("marker " + num(static_cast<std::uint64_t>(marker_)) + " at byte " + std::to_string(b.row.offset) +
                   " is not a block of " + std::to_string(b.row.size) + " bytes (" + why + ")");
      else
        fail_marker(why);
      return failed;
    }
    if (!is_indexed_variant(b, m, own_->rsid)) {
      fail_index("marker " + num(static_cast<std::uint64_t>(marker_)) + " at byte " + std::to_string(b.row.offset) +
                 " is " + m.id1 + ":" + m.pos + " " + own_->rsid + " " + m.allele_a + " " + m.allele_b +
                 " where the index gives " + b.row.chrom + ":" + std::to_string(b.row.pos) + " " + b.row.rsid + " " +
                 b.row.allele1 + " " + b.row.allele2);
      return failed;
    }
    ++delivered_;
    return record;
  }
}
