// Input stream over gzip data: a file that begins with the gzip magic bytes is
// inflated, any other file is passed through unchanged, so the same stream
// reads plain and compressed genotype files.
//
// gzstreambuf keeps a few characters before the read position so that
// extraction can put characters back after a refill. It drives the inflater
// (ISA-L's where the build has it, zlib's otherwise) itself and checks each
// member's header and trailer as zlib does, so that it knows exactly where
// each gzip member ends: after a member
// only the end of the file or a further member may follow. A damaged or
// cut-short member, bytes after the last member, or a failing read mark the
// buffer as failed and give the owning stream its bad flag, so such a file
// never looks like a normal end of file. (Corrupted data are only known to be
// corrupted at the member's checksum; what was handed out before stays handed
// out, and the failure comes at the end of the member. Each piece handed out
// is tagged with its member, so that a reader can tell which of its results
// came from the damaged member.)
#pragma once

#include <istream>
#include <memory>
#include <streambuf>

#include "gz_format.h"

struct gz_source;
struct gz_read_ahead;
struct bgzf_block_pool;

class gzstreambuf : public std::streambuf {
 public:
  static constexpr int putback_size = gz::putback_size;
  static constexpr int buffer_size = gz::buffer_size;
  static constexpr int tail_size = gz::tail_size;

  // How the next open reads. fast_inflate: gzip members go through the
  // fastest inflater the build has (ISA-L), zlib taking the members that one
  // cannot serve; otherwise zlib alone. background: a gzip file that is a
  // regular file is read and inflated on a second thread that only fills
  // buffers, ahead of the reading (when the machine has more than one
  // processor). The second thread changes nothing that can be seen: the same
  // bytes come in the same pieces, and failures at the same points. The two
  // inflaters give the same bytes and check headers and trailers alike;
  // damage inside deflate data they may find at different points and word
  // differently.
  struct read_options {
    bool fast_inflate = true;
    bool background = true;
  };
  void set_read_options(read_options o) { options_ = o; }
  // For the next open only: a BGZF file (gzip members each holding a "BC"
  // extra field with its size, as bgzip writes them) that is a regular file
  // is inflated a block at a time on `threads` threads (2 or more). Nothing
  // of a block is handed out before it inflated cleanly with its checksum
  // and length right. At the first block that is anything else (damaged,
  // cut short, not BGZF, bytes after the last block...) the buffer hands
  // over: the data end as failed and handed_over() is true, so that the
  // caller reads the file again from where it stopped without the threads
  // (which then find and describe the trouble as always).
  void set_block_threads(int threads) { block_threads_ = threads; }
  bool handed_over() const { return handed_over_; }
  // What buffers constructed from now on start with (for benchmarks).
  static void set_default_read_options(read_options o) { default_options() = o; }
  // True when the build has the fast inflater.
  static bool have_fast_inflate();

  gzstreambuf();
  gzstreambuf(const gzstreambuf&) = delete;
  gzstreambuf& operator=(const gzstreambuf&) = delete;
  ~gzstreambuf() override;

  bool is_open() const { return opened_; }
  // Opens name for reading (std::ios::in). Returns nullptr when the buffer is
  // already open, the mode is not plain input, the name is a directory, or
  // the file cannot be opened.
  gzstreambuf* open(const char* name, int open_mode);
  // Closes the file; nullptr when it was not open, when closing fails, or
  // when the data did not end cleanly.
  gzstreambuf* close();

  // True once the data failed: a read error, damaged compressed data, a
  // compressed file cut short, or bytes after its last member.
  bool failed() const { return error_; }
  // What failed, in a few words ("" while nothing failed).
  const char* failure() const { return error_ ? reason_ : ""; }

  // Which gzip member the bytes of the get area come from: members count from
  // 0 in file order, and a plain file is member 0. Every refill holds bytes
  // of one member only.
  int member() const { return member_; }
  // The member whose data were found damaged (a failed checksum, or deflate
  // data that cannot be decoded), -1 when none was. A file cut short or
  // going on after its last member is not damage: the data handed out were
  // checked as far as they go.
  int damaged_member() const { return damaged_; }
  // Reads on, discarding, to the end of the member of the get area, so that
  // a damaged member is found before its checksum would otherwise be
  // reached (after a record that could not be read, say). Nothing for a
  // plain file.
  void finish_member();

  // The stream whose state gets the bad flag when the data fail.
  void set_owner(std::basic_ios<char>* owner) { owner_ = owner; }

  // Direct access to the decompressed bytes for fast tokenising: the unread
  // part of the get area is [next(), end()); skip_to() consumes up to p (which
  // must lie in that range); refill() is sgetc() and returns false at the end
  // of the data. The bytes from end() to end() + tail_size - 1 are readable
  // and NUL, so a scan that stops at a NUL never runs past the data.
  const char* next() const { return gptr(); }
  const char* end() const { return egptr(); }
  void skip_to(const char* p) { setg(eback(), const_cast<char*>(p), egptr()); }
  bool refill() { return sgetc() != traits_type::eof(); }

 protected:
  int_type underflow() override;
  int sync() override;

 private:
  void fail(const char* reason);
  bool start_reading();
  long next_piece(long keep, char** start, int* member);
  static read_options& default_options() {
    static read_options o;
    return o;
  }

  std::unique_ptr<gz_source> src_;        // the file and its decompression
  std::unique_ptr<gz_read_ahead> ahead_;  // while a file is read on the second thread
  std::unique_ptr<bgzf_block_pool> blocks_;  // while BGZF blocks are inflated on threads
  int block_threads_ = 0;
  bool handed_over_ = false;
  std::unique_ptr<char[]> buffer_;
  read_options options_ = default_options();
  bool opened_ = false;
  bool data_done_ = false;  // the data ended or failed: no more refills
  int mode_ = 0;
  bool error_ = false;
  const char* reason_ = "";
  int member_ = 0;
  int damaged_ = -1;
  bool compressed_ = false;
  char reason_text_[160] = {};
  std::basic_ios<char>* owner_ = nullptr;
};

class gzstreambase : virtual public std::basic_ios<char> {
 public:
  gzstreambase();
  gzstreambase(const char* name, int open_mode);
  ~gzstreambase() override;
  void open(const char* name, int open_mode);
  void close();
  gzstreambuf* rdbuf() { return &buf_; }

 protected:
  gzstreambuf buf_;
};

class igzstream : public gzstreambase, public std::istream {
 public:
  igzstream() : gzstreambase(), std::istream(&buf_) {}
  explicit igzstream(const char* name, int open_mode = std::ios::in)
      : gzstreambase(), std::istream(&buf_) {
    gzstreambase::open(name, open_mode);
  }
  gzstreambuf* rdbuf() { return gzstreambase::rdbuf(); }
  void open(const char* name, int open_mode = std::ios::in) { gzstreambase::open(name, open_mode); }
};
