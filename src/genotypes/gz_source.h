// The file under a stream buffer and its decompression (zlib, or ISA-L where
// the build has it).
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <memory>
#include <vector>

#ifdef KORVALINE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "gz_format.h"
#include "vector_state.h"

// The open file and its decompression: produce() hands out the data in
// pieces of at most the room it is given. It is driven by one thread at a
// time (the reading one, or the second thread while that one runs).
struct gz_source {
  static constexpr size_t input_size = 256 * 1024;

  gz_source() : input(new unsigned char[input_size]) {
#ifdef KORVALINE_HAVE_ISAL
    isal.reset(new inflate_state);
    probe.reserve(probe_limit + input_size + 8);
#endif
  }
  ~gz_source() {
    if (zs_ready) inflateEnd(&zs);
  }

  void start(int file, bool fast_inflate) {
    fd = file;
    next_in = input.get();
    avail_in = 0;
    input_end = false;
    form_ = form::unknown;
    member_ended = false;
    fast = fast_inflate;
    failed = false;
    reason = "";
    member = -1;
    damaged = -1;
  }
  int finish() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
  bool regular_file() const {
    struct stat sb;
    return ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
  }
  bool gzip() const { return form_ == form::gzip || (form_ == form::done && was_gzip); }
  bool looked() const { return form_ != form::unknown; }
  // True when the data begin with a BGZF block header.
  bool bgzf_start() const { return bgzf_first; }

  // Chooses plain or gzip from the first bytes; false when the data failed.
  bool start_form();
  // The next piece: its size, 0 at a clean end, -1 when the data failed
  // (reason says why).
  long produce(char* to, long room);

  int fd = -1;
  bool failed = false;
  const char* reason = "";
  // The member the last piece came from (members count from 0; a plain file
  // is member 0), and the member whose data were found damaged (-1: none).
  int member = -1;
  int damaged = -1;

 private:
  enum class form { unknown, plain, gzip, done };

  bool fill_input();
  long read_plain(char* to, long room);
  long read_gzip(char* to, long room);
  bool start_member();
  long inflate_zlib(char* to, long room);
  long fail(const char* why);
  long fail_damaged(const char* what);
  bool zlib_ready();
#ifdef KORVALINE_HAVE_ISAL
  long inflate_fast(char* to, long room);
  void take_held_trailer();
  int check_trailer(bool wait);
  long replay_with_zlib(char* to, long room, bool whole_member);
  std::unique_ptr<inflate_state> isal;
  const bool avx = vector_state::have_avx();  // clear the vector state after the fast inflater
  // The raw bytes of the current member while it has given no output yet:
  // zlib's inflate refuses some malformed code tables that the fast inflater
  // takes, and a member that gives nothing has nothing for its checksum to
  // catch, so such a member is checked again by zlib.
  static constexpr size_t probe_limit = 64 * 1024;
  std::vector<unsigned char> probe;
  bool probing = false;
  unsigned char trailer[8] = {};
  int trailer_have = 0;
  bool trailer_pending = false;  // the deflate data ended, the trailer is still to be read
#endif

  std::unique_ptr<unsigned char[]> input;
  unsigned char* next_in = nullptr;  // unread raw bytes: [next_in, next_in + avail_in)
  size_t avail_in = 0;
  bool input_end = false;  // the file has no more bytes
  form form_ = form::unknown;
  bool was_gzip = false;
  bool bgzf_first = false;  // the first member has a BGZF header
  bool member_ended = false;  // a gzip member is complete; look at what follows
  bool fast = true;           // members go to the fast inflater when it can serve them
  bool member_fast = false;   // the current member is inflated by the fast inflater
  z_stream zs{};
  bool zs_ready = false;
  char reason_text[160] = {};
};
