// Input stream over zlib: a file that begins with the gzip magic bytes is
// inflated, any other file is passed through unchanged, so the same stream
// reads plain and compressed genotype files.
//
// gzstreambuf keeps a few characters before the read position so that
// extraction can put characters back after a refill. It drives zlib's inflate
// itself, so that it knows exactly where each gzip member ends: after a member
// only the end of the file or a further member may follow. A damaged or
// cut-short member, bytes after the last member, or a failing read mark the
// buffer as failed and give the owning stream its bad flag, so such a file
// never looks like a normal end of file. (Corrupted data are only known to be
// corrupted at the member's checksum; what was handed out before stays handed
// out, and the failure comes at the end of the member.)
#pragma once

#include <zlib.h>

#include <istream>
#include <memory>
#include <streambuf>

class gzstreambuf : public std::streambuf {
 public:
  static constexpr int putback_size = 4;
  static constexpr int buffer_size = 128 * 1024 + putback_size;
  static constexpr int tail_size = 64;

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
  static constexpr int input_size = 256 * 1024;
  enum class form { unknown, plain, gzip, done };

  bool fill_input();            // more raw bytes after the unread ones; false at end or error
  bool start_form();            // looks at the first bytes and chooses plain or gzip
  long read_plain(char* to, long room);
  long read_gzip(char* to, long room);
  void fail(const char* reason);

  int fd_ = -1;
  z_stream zs_{};
  bool zs_ready_ = false;       // inflateInit2 done
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<unsigned char[]> input_;
  bool input_end_ = false;      // the file has no more bytes
  form form_ = form::unknown;
  bool member_ended_ = false;   // a gzip member is complete; look at what follows
  bool opened_ = false;
  int mode_ = 0;
  bool error_ = false;
  const char* reason_ = "";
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
