#include "gz_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

long gz_source::fail(const char* why) {
  if (!failed) {
    failed = true;
    reason = why;
  }
  form_ = form::done;
  return -1;
}

long gz_source::fail_damaged(const char* what) {
  if (failed) return -1;
  damaged = member;
  std::snprintf(reason_text, sizeof reason_text, "the compressed data are damaged (%s)", what);
  return fail(reason_text);
}

// Moves the unread input to the front and reads more after it. False when
// nothing could be added (end of the file, a full buffer, or a read error,
// which also fails the source).
bool gz_source::fill_input() {
  if (input_end || failed) return false;
  unsigned char* base = input.get();
  if (avail_in > 0 && next_in != base) std::memmove(base, next_in, avail_in);
  next_in = base;
  const size_t room = input_size - avail_in;
  if (room == 0) return false;
  ssize_t got;
  do {
    got = ::read(fd, base + avail_in, room);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    std::snprintf(reason_text, sizeof reason_text, "read error: %s", std::strerror(errno));
    fail(reason_text);
    return false;
  }
  if (got == 0) {
    input_end = true;
    return false;
  }
  avail_in += static_cast<size_t>(got);
  return true;
}

// The gzip magic bytes at the start choose decompression; anything else,
// including a file of fewer than two bytes, is read as it stands.
bool gz_source::start_form() {
  while (avail_in < 2 && fill_input()) {
  }
  if (failed) return false;
  if (avail_in >= 2 && next_in[0] == gzip_magic0 && next_in[1] == gzip_magic1) {
    form_ = form::gzip;
    was_gzip = true;
    bgzf_first = avail_in >= bgzf_header_size && is_bgzf_header(next_in);
    return start_member();
  }
  form_ = form::plain;
  was_gzip = false;
  bgzf_first = false;
  member = 0;
  return true;
}

long gz_source::produce(char* to, long room) {
  if (form_ == form::unknown && !start_form()) return -1;
  if (form_ == form::plain) return read_plain(to, room);
  if (form_ == form::gzip) return read_gzip(to, room);
  return failed ? -1 : 0;
}

long gz_source::read_plain(char* to, long room) {
  // Bytes already looked at by start_form go first.
  if (avail_in > 0) {
    long n = static_cast<long>(avail_in) < room ? static_cast<long>(avail_in) : room;
    std::memcpy(to, next_in, static_cast<size_t>(n));
    next_in += n;
    avail_in -= static_cast<size_t>(n);
    return n;
  }
  if (input_end) return 0;
  ssize_t got;
  do {
    got = ::read(fd, to, static_cast<size_t>(room));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    std::snprintf(reason_text, sizeof reason_text, "read error: %s", std::strerror(errno));
    return fail(reason_text);
  }
  if (got == 0) input_end = true;
  return static_cast<long>(got);
}

// A member begins at next_in (its magic bytes seen). The fast inflater takes
// it when the build has one and the whole header fits in the input buffer;
// zlib takes it otherwise.
bool gz_source::start_member() {
  ++member;
#ifdef KORVALINE_HAVE_ISAL
  if (fast) {
    for (;;) {
      size_t len = 0;
      const char* why = "";
      const int h = gzip_header(next_in, avail_in, &len, &why);
      if (h > 0 && len <= probe_limit) {
        isal_inflate_init(isal.get());
        isal->crc_flag = ISAL_GZIP_NO_HDR;  // the crc of the output, checked below
        trailer_pending = false;
        probe.assign(next_in, next_in + len);
        probing = true;
        next_in += len;
        avail_in -= len;
        member_fast = true;
        return true;
      }
      if (h > 0) break;  // a header of more than 64 KiB: zlib reads it
      if (h < 0) {
        fail_damaged(why);
        return false;
      }
      if (avail_in == input_size) break;  // a header longer than the buffer: zlib reads it
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return false;
      }
    }
  }
#endif
  member_fast = false;
  return zlib_ready();
}

// zlib's inflate at the start of a member; false when it could not be had.
bool gz_source::zlib_ready() {
  if (!zs_ready) {
    zs.zalloc = Z_NULL;
    zs.zfree = Z_NULL;
    zs.opaque = Z_NULL;
    zs.next_in = Z_NULL;
    zs.avail_in = 0;
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {  // gzip wrapper only
      fail("out of memory for decompression");
      return false;
    }
    zs_ready = true;
  } else if (inflateReset(&zs) != Z_OK) {
    fail("decompression could not restart");
    return false;
  }
  return true;
}

long gz_source::read_gzip(char* to, long room) {
  for (;;) {
    if (member_ended) {
      // After a complete member: the end of the file, or the next member.
      while (avail_in < 2 && fill_input()) {
      }
      if (failed) return -1;
      if (avail_in == 0) {
        form_ = form::done;
        return 0;
      }
      if (avail_in < 2 || next_in[0] != gzip_magic0 || next_in[1] != gzip_magic1)
        return fail("the file goes on after the end of its compressed data");
      member_ended = false;
      if (!start_member()) return -1;
    }
#ifdef KORVALINE_HAVE_ISAL
    const long got = member_fast ? inflate_fast(to, room) : inflate_zlib(to, room);
#else
    const long got = inflate_zlib(to, room);
#endif
    if (got != 0) return got;
    // 0: the member ended without more output; look at what follows.
  }
}

// Output of the current member through zlib: > 0 bytes, 0 when the member
// ended without more output, -1 on failure.
long gz_source::inflate_zlib(char* to, long room) {
  for (;;) {
    if (avail_in == 0 && !fill_input() && failed) return -1;
    zs.next_in = next_in;
    zs.avail_in = static_cast<uInt>(avail_in);
    zs.next_out = reinterpret_cast<Bytef*>(to);
    zs.avail_out = static_cast<uInt>(room);
    const size_t in_before = avail_in;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    next_in = zs.next_in;
    avail_in = zs.avail_in;
    const long produced = room - static_cast<long>(zs.avail_out);
    if (rc == Z_STREAM_END) {
      member_ended = true;
      return produced;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && avail_in == in_before)) {
      // No progress: inflate needs more input than there is.
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return -1;
      }
      continue;
    }
    if (rc != Z_OK) return fail_damaged(zs.msg ? zs.msg : "inflate failed");
    if (produced > 0) return produced;
  }
}

#ifdef KORVALINE_HAVE_ISAL
// The 8-byte trailer after the deflate data of a member the fast inflater
// finished. The inflater may hold its first bytes already: whole bytes in its
// bit buffer (after the bits of the last partial byte), then any bytes it set
// aside; the rest follow at next_in.
void gz_source::take_held_trailer() {
  trailer_have = 0;
  const int bits = isal->read_in_length;
  std::uint64_t held = bits > 0 ? isal->read_in >> (bits % 8) : 0;
  for (int j = 0; j < bits / 8 && trailer_have < 8; ++j, held >>= 8)
    trailer[trailer_have++] = static_cast<unsigned char>(held & 0xff);
  for (int j = 0; j < isal->tmp_in_size && trailer_have < 8; ++j) trailer[trailer_have++] = isal->tmp_in_buffer[j];
}

// Completes the trailer from the input and checks it as zlib does. 1: good;
// 0: more input is needed and wait is true (the output so far goes out
// first, as zlib hands it out before it reads on); -1: the source failed.
int gz_source::check_trailer(bool wait) {
  while (trailer_have < 8) {
    if (avail_in == 0) {
      if (wait) return 0;
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return -1;
      }
    }
    if (probing) probe.push_back(*next_in);
    trailer[trailer_have++] = *next_in++;
    --avail_in;
  }
  auto word = [this](int at) {
    return static_cast<std::uint32_t>(trailer[at]) | static_cast<std::uint32_t>(trailer[at + 1]) << 8 |
           static_cast<std::uint32_t>(trailer[at + 2]) << 16 | static_cast<std::uint32_t>(trailer[at + 3]) << 24;
  };
  if (word(0) != isal->crc) {
    fail_damaged("incorrect data check");
    return -1;
  }
  if (word(4) != isal->total_out) {  // the length modulo 2^32
    fail_damaged("incorrect length check");
    return -1;
  }
  return 1;
}

// zlib reads the probed bytes of the current member again. whole_member: the
// fast inflater finished the member without output; zlib must accept it as
// a complete member without output too (0), or the source fails (-1).
// Otherwise zlib takes the member over: its output (> 0), 0 to go on with
// zlib, -1 on failure.
long gz_source::replay_with_zlib(char* to, long room, bool whole_member) {
  probing = false;
  member_fast = false;
  if (!zlib_ready()) return -1;
  zs.next_in = probe.data();
  zs.avail_in = static_cast<uInt>(probe.size());
  zs.next_out = reinterpret_cast<Bytef*>(to);
  zs.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&zs, Z_NO_FLUSH);
  const long produced = room - static_cast<long>(zs.avail_out);
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
    return fail_damaged(zs.msg ? zs.msg : "inflate failed");
  if (whole_member) {
    if (rc == Z_STREAM_END && produced == 0 && zs.avail_in == 0) return 0;
    if (rc != Z_STREAM_END) return fail("the compressed data stop before their end (file cut short)");
    return fail_damaged("inflate failed");
  }
  // The two inflaters read valid data alike: zlib too must have used every
  // byte and be in the middle of the member.
  if (rc == Z_STREAM_END || zs.avail_in != 0) return fail_damaged("inflate failed");
  return produced;
}

// Output of the current member through the fast inflater; as inflate_zlib.
long gz_source::inflate_fast(char* to, long room) {
  inflate_state& s = *isal;
  if (trailer_pending) {
    // The deflate data ended on the last call; only the trailer is left.
    if (check_trailer(false) < 0) return -1;
    trailer_pending = false;
    member_ended = true;
    return 0;
  }
  for (;;) {
    if (avail_in == 0 && !fill_input() && failed) return -1;
    s.next_in = next_in;
    s.avail_in = static_cast<std::uint32_t>(avail_in);
    s.next_out = reinterpret_cast<std::uint8_t*>(to);
    s.avail_out = static_cast<std::uint32_t>(room);
    const size_t in_before = avail_in;
    unsigned char* const was = next_in;
    const int rc = isal_inflate(&s);
    clear_upper_vector_state(avx);
    next_in = s.next_in;
    avail_in = s.avail_in;
    const long produced = room - static_cast<long>(s.avail_out);
    if (probing) {
      probe.insert(probe.end(), was, next_in);
      if (s.total_out > 0) {
        probing = false;  // output to check: the checksum covers it
      } else if (rc == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_FINISH && probe.size() > probe_limit) {
        // Long without output: zlib takes the member over from its start.
        return replay_with_zlib(to, room, false);
      }
    }
    if (rc != ISAL_DECOMP_OK) {
      const char* what = rc == ISAL_INVALID_BLOCK      ? "invalid block"
                         : rc == ISAL_INVALID_SYMBOL   ? "invalid code"
                         : rc == ISAL_INVALID_LOOKBACK ? "invalid distance too far back"
                                                       : "inflate failed";
      return fail_damaged(what);
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      take_held_trailer();
      const int t = check_trailer(produced > 0);
      if (t < 0) return -1;
      if (t == 0) {
        trailer_pending = true;
        return produced;
      }
      member_ended = true;
      if (probing && replay_with_zlib(to, room, true) < 0) return -1;  // an empty member
      return produced;
    }
    if (produced > 0) return produced;
    if (avail_in == 0 || avail_in == in_before) {
      // No progress: the inflater needs more input than there is.
      if (!fill_input()) {
        if (!failed) fail("the compressed data stop before their end (file cut short)");
        return -1;
      }
    }
  }
}
#endif
