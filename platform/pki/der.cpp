/*
 * Turns values into DER octets and back, with strict checks both ways. The writer appends to one
 * buffer: a scope reserves a tag and a one-octet length, its callback adds the contents, possibly
 * through nested scopes, and closing it patches the length in. The reader holds a view that
 * shrinks from the front; its element reads go through ReadAny, which checks the header before
 * anything is consumed, and the typed reads add a content check on top. Views it yields point into
 * the caller's buffer, so that buffer must outlive them. The object identifier codec serves both
 * sides.
 */
#include "platform/pki/der_internal.h"

#include <charconv>

namespace pki::der {
namespace {

// Seven-bit groups are collected lowest first, then emitted in reverse with the top bit set on all
// but the last. For example 840 = 6 * 128 + 72 becomes 86 48. Ten groups hold 70 bits, enough for
// any uint64_t, and zero still yields one octet.
void AppendBase128(std::string& out, uint64_t v) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>(v & 0x7f);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(static_cast<char>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

// Accepts plain decimal only: an empty arc, a leading zero as in "01", trailing characters or a
// value beyond 64 bits all fail.
bool ParseArc(std::string_view text, uint64_t* out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

const errors::Error& MalformedOid() {
  static const errors::Error error = errors::New("asn1: malformed object identifier");
  return error;
}

}  // namespace

std::expected<std::string, errors::Error> EncodeOid(std::string_view dotted) {
  std::string out;
  uint64_t first = 0;
  int index = 0;
  while (true) {
    const size_t dot = dotted.find('.');
    uint64_t arc;
    // With no dot left, substr(0, npos) is the whole remainder. A trailing dot leaves an empty arc
    // for the next round, which ParseArc refuses.
    if (!ParseArc(dotted.substr(0, dot), &arc)) return std::unexpected(MalformedOid());
    if (index == 0) {
      if (arc > 2) return std::unexpected(MalformedOid());
      first = arc;
    } else if (index == 1) {
      if (first < 2 && arc >= 40) return std::unexpected(MalformedOid());
      // The first two arcs share one subidentifier, first * 40 + arc, and first * 40 is at most
      // 80, so this bound keeps the sum from wrapping.
      if (arc > UINT64_MAX - 80) return std::unexpected(MalformedOid());
      AppendBase128(out, first * 40 + arc);
    } else {
      AppendBase128(out, arc);
    }
    ++index;
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  if (index < 2) return std::unexpected(MalformedOid());
  return out;
}

std::expected<std::string, errors::Error> DecodeOid(std::string_view content) {
  // A clear top bit on the last octet guarantees that the inner loop below stops before running
  // past the end.
  if (content.empty() || (static_cast<uint8_t>(content.back()) & 0x80))
    return std::unexpected(MalformedOid());
  std::string out;
  bool first = true;
  size_t i = 0;
  while (i < content.size()) {
    if (static_cast<uint8_t>(content[i]) == 0x80)
      return std::unexpected(MalformedOid());  // not minimal
    uint64_t v = 0;
    while (true) {
      const uint8_t b = static_cast<uint8_t>(content[i++]);
      // Checked before the shift, which would otherwise push set bits out of the top and yield a
      // wrong arc.
      if (v > (UINT64_MAX >> 7)) return std::unexpected(MalformedOid());
      v = (v << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    if (first) {
      // Only first arc 2 may have a second arc above 39, so everything from 80 up belongs to it:
      // 42 gives 1.2, and 1079 gives 2.999.
      const uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      out += std::to_string(a);
      out += '.';
      out += std::to_string(v - a * 40);
      first = false;
    } else {
      out += '.';
      out += std::to_string(v);
    }
  }
  return out;
}

size_t Builder::OpenScope(uint8_t tag) {
  const size_t start = out_.size();
  out_.push_back(static_cast<char>(tag));
  out_.push_back('\0');  // length placeholder, widened on close when needed
  return start;
}

// Contents of 128 octets or more need the long form: 300 octets turn the placeholder into 82 and
// insert 01 2c after it, shifting the contents. Enclosing scopes start earlier in the buffer, so
// their offsets stay valid, and they close later, so their lengths count the inserted octets.
void Builder::CloseScope(size_t start) {
  if (error_) return;
  const size_t len = out_.size() - start - 2;
  if (len < 0x80) {
    out_[start + 1] = static_cast<char>(len);
    return;
  }
  std::string prefix;
  for (size_t v = len; v != 0; v >>= 8) prefix.insert(prefix.begin(), static_cast<char>(v & 0xff));
  out_[start + 1] = static_cast<char>(0x80 | prefix.size());
  out_.insert(start + 2, prefix);
}

Builder& Builder::AddElement(uint8_t tag, std::string_view content) {
  return Add(tag, [&](Builder& b) { b.out_.append(content); });
}

Builder& Builder::AddRaw(std::string_view der) {
  if (!error_) out_.append(der);
  return *this;
}

Builder& Builder::AddUnsignedInteger(std::string_view big_endian) {
  while (!big_endian.empty() && big_endian.front() == '\0') big_endian.remove_prefix(1);
  return Add(kInteger, [&](Builder& b) {
    // A set top bit would read as negative, so magnitude 80 is written as 00 80. Zero has lost all
    // its octets by now and gets its single 00 here.
    if (big_endian.empty() || (static_cast<uint8_t>(big_endian.front()) & 0x80)) {
      b.out_.push_back('\0');
    }
    b.out_.append(big_endian);
  });
}

Builder& Builder::AddSmallInteger(int64_t value) {
  std::string content;
  // Two's complement, big-endian, then the redundant leading octets dropped.
  for (int shift = 56; shift >= 0; shift -= 8) {
    content.push_back(static_cast<char>((static_cast<uint64_t>(value) >> shift) & 0xff));
  }
  size_t skip = 0;
  // An octet is redundant when it only repeats the sign bit of the next one. 128 ends as 00 80 and
  // -128 as 80; the last octet is never dropped, so 0 stays 00.
  while (skip + 1 < content.size()) {
    const uint8_t a = static_cast<uint8_t>(content[skip]);
    const uint8_t b = static_cast<uint8_t>(content[skip + 1]);
    if ((a == 0x00 && !(b & 0x80)) || (a == 0xff && (b & 0x80))) {
      ++skip;
    } else {
      break;
    }
  }
  return AddElement(kInteger, std::string_view(content).substr(skip));
}

Builder& Builder::AddBoolean(bool value) {
  // The explicit length matters for false: a view built from the bare literal would end at the NUL
  // and be empty.
  return AddElement(kBoolean, value ? std::string_view("\xff", 1) : std::string_view("\0", 1));
}

Builder& Builder::AddOid(std::string_view dotted) {
  auto content = EncodeOid(dotted);
  if (!content) {
    if (!error_) error_ = content.error();
    return *this;
  }
  return AddElement(kObjectIdentifier, *content);
}

Builder& Builder::AddBitString(std::string_view octets) {
  return Add(kBitString, [&](Builder& b) {
    b.out_.push_back('\0');
    b.out_.append(octets);
  });
}

Builder& Builder::AddNamedBits(uint32_t bits) {
  return Add(kBitString, [&](Builder& b) {
    if (bits == 0) {
      b.out_.push_back('\0');
      return;
    }
    int highest = 0;
    for (int n = 0; n < 32; ++n) {
      if (bits & (1u << n)) highest = n;
    }
    const int octets = highest / 8 + 1;
    // List bit 0 is the top bit of the first octet. For bits 5 and 6 (0x60), highest is 6, so one
    // octet follows, with 1 unused bit: 01 06.
    b.out_.push_back(static_cast<char>(7 - highest % 8));
    for (int i = 0; i < octets; ++i) {
      uint8_t v = 0;
      for (int j = 0; j < 8; ++j) {
        if (bits & (1u << (i * 8 + j))) v |= static_cast<uint8_t>(0x80 >> j);
      }
      b.out_.push_back(static_cast<char>(v));
    }
  });
}

std::expected<std::string, errors::Error> Builder::Finish() const {
  if (error_) return std::unexpected(error_);
  return out_;
}

bool Reader::PeekTag(uint8_t* tag) const {
  if (data_.empty()) return false;
  *tag = static_cast<uint8_t>(data_[0]);
  return true;
}

bool Reader::NextTagIs(uint8_t tag) const {
  uint8_t t;
  return PeekTag(&t) && t == tag;
}

bool Reader::ReadAny(uint8_t* tag, Reader* contents, std::string_view* whole) {
  if (data_.size() < 2) return false;
  const uint8_t t = static_cast<uint8_t>(data_[0]);
  if ((t & 0x1f) == 0x1f) return false;  // high tag numbers are not used here
  size_t header = 2;
  size_t len = static_cast<uint8_t>(data_[1]);
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    // Indefinite lengths (n == 0) are BER only; four octets are plenty for certificates.
    if (n == 0 || n > 4 || data_.size() < 2 + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<uint8_t>(data_[2 + i]);
    if (static_cast<uint8_t>(data_[2]) == 0 || len < 0x80) return false;  // not minimal
    header += n;
  }
  // The header is known to fit by now, so the subtraction cannot wrap; comparing this way also
  // avoids overflow in header + len.
  if (data_.size() - header < len) return false;
  if (tag) *tag = t;
  if (contents) *contents = Reader(data_.substr(header, len));
  if (whole) *whole = data_.substr(0, header + len);
  data_.remove_prefix(header + len);
  return true;
}

bool Reader::ReadElement(uint8_t tag, Reader* contents) {
  return ReadElement(tag, contents, nullptr);
}

bool Reader::ReadElement(uint8_t tag, Reader* contents, std::string_view* whole) {
  if (!NextTagIs(tag)) return false;
  return ReadAny(nullptr, contents, whole);
}

// An absent element counts as success, so callers must look at *present before using contents.
bool Reader::ReadOptional(uint8_t tag, Reader* contents, bool* present) {
  *present = false;
  if (!NextTagIs(tag)) return true;
  if (!ReadAny(nullptr, contents)) return false;
  *present = true;
  return true;
}

bool Reader::Skip(uint8_t tag) { return ReadElement(tag, nullptr); }

namespace {

// DER INTEGERs have content and no redundant leading octet.
bool IsMinimalInteger(std::string_view v) {
  if (v.empty()) return false;
  if (v.size() == 1) return true;
  const uint8_t a = static_cast<uint8_t>(v[0]);
  const uint8_t b = static_cast<uint8_t>(v[1]);
  return !((a == 0x00 && !(b & 0x80)) || (a == 0xff && (b & 0x80)));
}

}  // namespace

template <typename Accept>
bool Reader::ReadContent(uint8_t tag, Accept&& accept) {
  // Works on a copy, so a refused tag, length or content leaves this reader where it was.
  Reader rest = *this;
  Reader content;
  if (!rest.ReadElement(tag, &content) || !accept(content.Rest())) return false;
  *this = rest;
  return true;
}

bool Reader::ReadSignedInteger(std::string_view* content) {
  return ReadContent(kInteger, [&](std::string_view v) {
    if (!IsMinimalInteger(v)) return false;
    *content = v;
    return true;
  });
}

bool Reader::ReadUnsignedInteger(std::string_view* magnitude) {
  return ReadContent(kInteger, [&](std::string_view v) {
    if (!IsMinimalInteger(v) || (static_cast<uint8_t>(v[0]) & 0x80)) return false;
    // The size test keeps the lone 00 of zero, so the magnitude is never empty.
    if (v.size() > 1 && v[0] == '\0') v.remove_prefix(1);
    *magnitude = v;
    return true;
  });
}

bool Reader::ReadSmallInteger(int64_t* value) {
  return ReadContent(kInteger, [&](std::string_view v) {
    if (!IsMinimalInteger(v) || v.size() > 8) return false;
    // Seeding with ones extends the sign of short negative values: ff 7f becomes -129. Eight
    // octets shift the seed out entirely.
    uint64_t u = (static_cast<uint8_t>(v[0]) & 0x80) ? ~uint64_t{0} : 0;
    for (char ch : v) u = (u << 8) | static_cast<uint8_t>(ch);
    *value = static_cast<int64_t>(u);
    return true;
  });
}

bool Reader::ReadBoolean(bool* value) {
  return ReadContent(kBoolean, [&](std::string_view v) {
    if (v.size() != 1 || (v[0] != '\0' && static_cast<uint8_t>(v[0]) != 0xff)) return false;
    *value = v[0] != '\0';
    return true;
  });
}

bool Reader::ReadOidContent(std::string_view* content) {
  return ReadContent(kObjectIdentifier, [&](std::string_view v) {
    // Decoded only to validate; the caller gets the raw octets, and arcs beyond 64 bits are
    // refused here too.
    if (!DecodeOid(v)) return false;
    *content = v;
    return true;
  });
}

bool Reader::ReadOid(std::string* dotted) {
  return ReadContent(kObjectIdentifier, [&](std::string_view v) {
    auto text = DecodeOid(v);
    if (!text) return false;
    *dotted = std::move(*text);
    return true;
  });
}

bool Reader::ReadBitStringOctets(std::string_view* octets) {
  return ReadContent(kBitString, [&](std::string_view v) {
    if (v.empty() || v[0] != '\0') return false;
    *octets = v.substr(1);
    return true;
  });
}

bool Reader::ReadNamedBits(uint32_t* bits) {
  return ReadContent(kBitString, [&](std::string_view v) {
    if (v.empty()) return false;
    const uint8_t unused = static_cast<uint8_t>(v[0]);
    // Five octets are the unused-bit count plus the four that fill 32 bits. With no value octets
    // the count must be 0.
    if (unused > 7 || (v.size() == 1 && unused != 0) || v.size() > 5) return false;
    if (v.size() > 1 && (static_cast<uint8_t>(v.back()) & ((1u << unused) - 1))) return false;
    uint32_t out = 0;
    for (size_t i = 1; i < v.size(); ++i) {
      const uint8_t o = static_cast<uint8_t>(v[i]);
      for (int j = 0; j < 8; ++j) {
        if (o & (0x80 >> j)) out |= 1u << ((i - 1) * 8 + j);
      }
    }
    *bits = out;
    return true;
  });
}

}  // namespace pki::der
