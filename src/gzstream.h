// Input stream over zlib's gzip file interface. zlib passes a file that is not
// in gzip format through unchanged, so the same stream reads plain and
// compressed genotype files.
//
// gzstreambuf keeps a few characters before the read position so that
// extraction can put characters back after a refill. When the data ends, the
// buffer asks zlib whether it ended cleanly: a damaged or cut-short gzip file,
// or a failing read, marks the buffer as failed and gives the owning stream its
// bad flag, so such a file never looks like a normal end of file.
#pragma once

#include <zlib.h>

#include <istream>
#include <memory>
#include <streambuf>

class gzstreambuf : public std::streambuf {
 public:
  static constexpr int putback_size = 4;
  static constexpr int buffer_size = 128 * 1024 + putback_size;

  gzstreambuf();
  gzstreambuf(const gzstreambuf&) = delete;
  gzstreambuf& operator=(const gzstreambuf&) = delete;
  ~gzstreambuf() override;

  bool is_open() const { return opened_; }
  // Opens name for reading (std::ios::in). Returns nullptr when the buffer is
  // already open, the mode is not plain input, the name is a directory, or
  // zlib cannot open the file.
  gzstreambuf* open(const char* name, int open_mode);
  // Closes the file; nullptr when it was not open, when zlib's close fails, or
  // when the data did not end cleanly.
  gzstreambuf* close();

  // True once zlib reported a data or read error, or an unexpected end of a
  // compressed file.
  bool failed() const { return error_; }

  // The stream whose state gets the bad flag when the data fail.
  void set_owner(std::basic_ios<char>* owner) { owner_ = owner; }

  // Direct access to the decompressed bytes for fast tokenising: the unread
  // part of the get area is [next(), end()); skip_to() consumes up to p (which
  // must lie in that range); refill() is sgetc() and returns false at the end
  // of the data.
  const char* next() const { return gptr(); }
  const char* end() const { return egptr(); }
  void skip_to(const char* p) { setg(eback(), const_cast<char*>(p), egptr()); }
  bool refill() { return sgetc() != traits_type::eof(); }

 protected:
  int_type underflow() override;
  int sync() override;

 private:
  gzFile file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  bool opened_ = false;
  int mode_ = 0;
  bool error_ = false;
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
