#include "platform/k8s/codec.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <cstring>
#include <limits>

namespace k8s::codec {
namespace {

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

std::string NumberText(const boost::json::value& v) {
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  std::string out;
  json::AppendFloat(out, v.get_double());
  return out;
}

// An integer within [min, max]; fractions and exponent forms are no integers.
template <typename T>
errors::Error ReadInteger(const boost::json::value& v, const Path& path, T& out,
                          std::string_view type_name) {
  if (v.is_null()) return {};
  constexpr int64_t kMin = std::numeric_limits<T>::min();
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  if (v.is_int64()) {
    int64_t n = v.get_int64();
    if (n >= kMin && (n < 0 || static_cast<uint64_t>(n) <= kMax)) {
      out = static_cast<T>(n);
      return {};
    }
  } else if (v.is_uint64()) {
    uint64_t n = v.get_uint64();
    if (n <= kMax) {
      out = static_cast<T>(n);
      return {};
    }
  } else if (v.is_double()) {
    return FieldError(path, "number " + NumberText(v) + " is not an integer");
  } else {
    return TypeError(path, "a number", v);
  }
  return FieldError(path,
                    "number " + NumberText(v) + " is out of range for " + std::string(type_name));
}

template <typename T>
void ReadInteger(Pull& r, T& out) {
  if (r.TakeNull()) return;
  Pull::Integer n;
  if (!r.Int(n)) {
    r.Fail();
    return;
  }
  constexpr int64_t kMin = std::numeric_limits<T>::min();
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  if (!n.is_unsigned && n.i >= kMin && (n.i < 0 || static_cast<uint64_t>(n.i) <= kMax)) {
    out = static_cast<T>(n.i);
  } else if (n.is_unsigned && n.u <= kMax) {
    out = static_cast<T>(n.u);
  } else {
    r.Fail();
  }
}

// Whether the UTC year of `t` stays within four digits, as it must to be written back.
// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z bound it.
bool InWritableYears(const chronos::Time& t) {
  constexpr int64_t kYear1 = -62135596800, kYear10000 = 253402300800;
  return t.UnixSeconds() >= kYear1 && t.UnixSeconds() < kYear10000;
}

// An RFC 3339 text whose UTC year stays within four digits.
std::expected<chronos::Time, std::string> ParseTime(std::string_view text) {
  auto parsed = chronos::Time::ParseRFC3339(text);
  if (parsed && !InWritableYears(*parsed)) {
    return std::unexpected("time " + std::string(text) +
                           " is out of range: its UTC year must be within 1 to 9999");
  }
  return parsed;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
constexpr uint64_t HasZeroByte(uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Marks string bytes that end a plain run: '"', '\\', below 0x20, from 0x80 on. A borrow only
// runs upward from a byte really marked, so the lowest mark is exact.
inline uint64_t RunEnds(uint64_t w) {
  return (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | HasZeroByte(w ^ (kOnes * '"')) |
         HasZeroByte(w ^ (kOnes * '\\'));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Deeper values are left to the tree, which allows more.
constexpr int kPullMaxDepth = 64;

// Raw fields (fieldsV1) nest deeper than Boost's default of 32 allows.
boost::json::parse_options ParseOptions() {
  boost::json::parse_options options;
  options.max_depth = 1000;
  return options;
}

}  // namespace

std::string Path::String() const {
  std::vector<const Path*> chain;
  for (const Path* p = this; p && p->kind_ != kRoot; p = p->parent_) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Path& p = **it;
    switch (p.kind_) {
      case kField:
        if (!out.empty()) out += '.';
        out += p.name_;
        break;
      case kIndex:
        out += '[';
        out += std::to_string(p.index_);
        out += ']';
        break;
      case kKey:
        out += '[';
        out += p.name_;
        out += ']';
        break;
      case kRoot:
        break;
    }
  }
  return out;
}

errors::Error FieldError(const Path& path, std::string_view message) {
  std::string where = path.String();
  if (where.empty()) return errors::New(std::string(message));
  where.append(": ").append(message);
  return errors::New(std::move(where));
}

errors::Error TypeError(const Path& path, std::string_view what, const boost::json::value& got) {
  std::string message = "expected ";
  message.append(what).append(", got ").append(KindName(got));
  return FieldError(path, message);
}

std::expected<boost::json::value, errors::Error> Parse(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, ParseOptions());
  if (ec) return std::unexpected(errors::New("invalid JSON: " + ec.message()));
  return value;
}

errors::Error ParseAndRead(std::string_view text,
                           const std::function<errors::Error(const boost::json::value&)>& read) {
  // The parsed tree lives only while it is read: one arena per call, starting on the stack,
  // and a parser per thread whose work buffers are kept between calls.
  alignas(std::max_align_t) unsigned char arena[16384];
  boost::json::monotonic_resource resource(arena, sizeof(arena));
  thread_local boost::json::parser parser(boost::json::storage_ptr(), ParseOptions());
  boost::system::error_code ec;
  parser.reset(&resource);
  parser.write(text.data(), text.size(), ec);
  if (ec) {
    parser.reset();
    return errors::New("invalid JSON: " + ec.message());
  }
  boost::json::value value = parser.release();
  return read(value);
}

errors::Error Read(const boost::json::value& v, const Path& path, std::string& out) {
  if (const boost::json::string* s = v.if_string()) {
    out.assign(s->data(), s->size());
    return {};
  }
  if (v.is_null()) return {};
  return TypeError(path, "a string", v);
}

errors::Error Read(const boost::json::value& v, const Path& path, bool& out) {
  if (const bool* b = v.if_bool()) {
    out = *b;
    return {};
  }
  if (v.is_null()) return {};
  return TypeError(path, "a boolean", v);
}

errors::Error Read(const boost::json::value& v, const Path& path, int64_t& out) {
  return ReadInteger(v, path, out, "a signed 64-bit integer");
}
errors::Error Read(const boost::json::value& v, const Path& path, int32_t& out) {
  return ReadInteger(v, path, out, "a signed 32-bit integer");
}
errors::Error Read(const boost::json::value& v, const Path& path, uint32_t& out) {
  return ReadInteger(v, path, out, "an unsigned 32-bit integer");
}
errors::Error Read(const boost::json::value& v, const Path& path, uint16_t& out) {
  return ReadInteger(v, path, out, "an unsigned 16-bit integer");
}

errors::Error Read(const boost::json::value& v, const Path& path, chronos::Time& out) {
  if (v.is_null()) {
    out = chronos::Time();
    return {};
  }
  const boost::json::string* s = v.if_string();
  if (!s) return TypeError(path, "a time as a string", v);
  auto parsed = ParseTime(std::string_view(s->data(), s->size()));
  if (!parsed) return FieldError(path, parsed.error());
  out = *parsed;
  return {};
}

bool KeySet::Seen(std::string_view key) const {
  for (size_t i = 0; i < n_; ++i) {
    if (std::string_view(keys_[i].data, keys_[i].size) == key) return true;
  }
  return false;
}

char Pull::PeekPastBlanks() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  return p_ < end_ ? *p_ : 0;
}

bool Pull::TakeNullText() {
  if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) {
    Fail();
    return false;
  }
  p_ += 4;
  return true;
}

bool Pull::ScanString(std::string_view& out, std::string& scratch, bool& escaped) {
  const char* start = ++p_;  // past the opening quote
  const char* run = start;
  escaped = false;
  for (;;) {
    // Eight bytes at a time up to the next byte that needs a look; near the end of the text,
    // in its last word.
    for (;;) {
      uint64_t w;
      if (end_ - p_ >= 8) {
        std::memcpy(&w, p_, 8);
        if (uint64_t m = RunEnds(w)) {
          p_ += __builtin_ctzll(m) >> 3;
          break;
        }
        p_ += 8;
        continue;
      }
      if (end_ - text_begin_ >= 8 && p_ < end_) {
        const auto seen = static_cast<unsigned>(8 - (end_ - p_));
        std::memcpy(&w, end_ - 8, 8);
        uint64_t m = RunEnds(w) >> (seen * 8);
        p_ = m ? p_ + (__builtin_ctzll(m) >> 3) : end_;
        break;
      }
      while (p_ < end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      break;
    }
    if (p_ >= end_) break;
    auto c = static_cast<unsigned char>(*p_);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p_;  // marked only by a borrow from a byte before the string
      continue;
    }
    if (c == '"') {
      if (escaped) {
        scratch.append(run, p_);
        out = scratch;
      } else {
        out = std::string_view(start, static_cast<size_t>(p_ - start));
      }
      ++p_;
      return true;
    }
    if (c >= 0x80) {
      size_t len = json::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                            static_cast<size_t>(end_ - p_));
      if (len == 0) break;
      p_ += len;
      continue;
    }
    if (c < 0x20) break;
    // A backslash: the text from here on is built in `scratch`.
    if (!escaped) {
      escaped = true;
      scratch.clear();
    }
    scratch.append(run, p_);
    if (end_ - p_ < 2) break;
    char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch += e;
        break;
      case 'b':
        scratch += '\b';
        break;
      case 'f':
        scratch += '\f';
        break;
      case 'n':
        scratch += '\n';
        break;
      case 'r':
        scratch += '\r';
        break;
      case 't':
        scratch += '\t';
        break;
      case 'u': {
        if (end_ - p_ < 4) {
          Fail();
          return false;
        }
        int cp = 0;
        for (int i = 0; i < 4; ++i) {
          int d = HexDigit(p_[i]);
          if (d < 0) {
            Fail();
            return false;
          }
          cp = cp * 16 + d;
        }
        p_ += 4;
        // Surrogates, paired or not, are left to the tree.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          Fail();
          return false;
        }
        if (cp < 0x80) {
          scratch += static_cast<char>(cp);
        } else if (cp < 0x800) {
          scratch += static_cast<char>(0xC0 | (cp >> 6));
          scratch += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          scratch += static_cast<char>(0xE0 | (cp >> 12));
          scratch += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          scratch += static_cast<char>(0x80 | (cp & 0x3F));
        }
        break;
      }
      default:
        Fail();
        return false;
    }
    run = p_;
  }
  Fail();
  return false;
}

bool Pull::Bool(bool& out) {
  char c = Peek();
  if (c == 't' && end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
    p_ += 4;
    out = true;
    return true;
  }
  if (c == 'f' && end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
    p_ += 5;
    out = false;
    return true;
  }
  return false;
}

bool Pull::Int(Integer& out) {
  char c = Peek();
  bool negative = c == '-';
  const char* q = p_ + (negative ? 1 : 0);
  if (q >= end_ || *q < '0' || *q > '9') return false;
  uint64_t magnitude = 0;
  if (*q == '0') {
    ++q;
  } else {
    while (q < end_ && *q >= '0' && *q <= '9') {
      unsigned digit = static_cast<unsigned>(*q - '0');
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
      ++q;
    }
  }
  // A fraction, an exponent or a digit after a leading zero is no integer of ours.
  if (q < end_ && (*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))) return false;
  constexpr uint64_t kInt64Max = std::numeric_limits<int64_t>::max();
  if (negative) {
    if (magnitude > kInt64Max + 1) return false;
    out = {false, static_cast<int64_t>(0 - magnitude), 0};
  } else if (magnitude <= kInt64Max) {
    out = {false, static_cast<int64_t>(magnitude), 0};
  } else {
    out = {true, 0, magnitude};
  }
  p_ = q;
  return true;
}

void Pull::SkipValue(int depth) {
  if (depth > kPullMaxDepth) return Fail();
  std::string_view text;
  bool flag;
  Integer n;
  switch (Peek()) {
    case '{':
      ++p_;
      if (Take('}')) return;
      do {
        if (!Key(text, flag)) return;
        SkipValue(depth + 1);
      } while (More('}'));
      return;
    case '[':
      ++p_;
      if (Take(']')) return;
      do SkipValue(depth + 1);
      while (More(']'));
      return;
    case '"':
      if (!String(text)) Fail();
      return;
    case 't':
    case 'f':
      if (!Bool(flag)) Fail();
      return;
    case 'n':
      TakeNull();
      return;
    default:
      if (!Int(n)) Fail();
      return;
  }
}

void Pull::TranscodeValue(json::Writer& w, int depth) {
  if (depth > kPullMaxDepth) return Fail();
  std::string_view text;
  bool flag;
  Integer n;
  switch (Peek()) {
    case '{': {
      ++p_;
      w.BeginObject();
      if (!Take('}')) {
        KeySet seen;
        do {
          if (!Key(text, flag)) return;
          if (flag || !seen.Insert(text)) return Fail();
          w.Key(text);
          TranscodeValue(w, depth + 1);
        } while (More('}'));
      }
      w.EndObject();
      return;
    }
    case '[':
      ++p_;
      w.BeginArray();
      if (!Take(']')) {
        do TranscodeValue(w, depth + 1);
        while (More(']'));
      }
      w.EndArray();
      return;
    case '"':
      if (!String(text)) return Fail();
      w.String(text);
      return;
    case 't':
    case 'f':
      if (!Bool(flag)) return Fail();
      w.Bool(flag);
      return;
    case 'n':
      if (TakeNull()) w.Null();
      return;
    default:
      if (!Int(n)) return Fail();
      if (n.is_unsigned) {
        w.Uint(n.u);
      } else {
        w.Int(n.i);
      }
      return;
  }
}

void Read(Pull& r, const Path&, bool& out) {
  if (!r.TakeNull() && !r.Bool(out)) r.Fail();
}

void Read(Pull& r, const Path&, int64_t& out) { return ReadInteger(r, out); }
void Read(Pull& r, const Path&, int32_t& out) { return ReadInteger(r, out); }
void Read(Pull& r, const Path&, uint32_t& out) { return ReadInteger(r, out); }
void Read(Pull& r, const Path&, uint16_t& out) { return ReadInteger(r, out); }

void Read(Pull& r, const Path&, chronos::Time& out) {
  if (r.TakeNull()) {
    out = chronos::Time();
    return;
  }
  std::string_view text;
  if (!r.String(text)) {
    r.Fail();
    return;
  }
  // Only whether it reads matters here; the tree reader words the error.
  auto parsed = chronos::Time::ParseRFC3339(text);
  if (parsed && InWritableYears(*parsed)) {
    out = *parsed;
  } else {
    r.Fail();
  }
}

void Write(json::Writer& w, const std::string& value) { w.String(value); }
void Write(json::Writer& w, bool value) { w.Bool(value); }
void Write(json::Writer& w, int64_t value) { w.Int(value); }
void Write(json::Writer& w, int32_t value) { w.Int(value); }
void Write(json::Writer& w, uint32_t value) { w.Uint(value); }
void Write(json::Writer& w, uint16_t value) { w.Uint(value); }

void Write(json::Writer& w, const chronos::Time& value) {
  if (value.IsZero()) {
    w.Null();
    return;
  }
  char text[20];
  if (value.FormatRFC3339UTCSeconds(text)) {
    w.PlainString(std::string_view(text, sizeof text));
    return;
  }
  w.String(value.UTC().TruncateToSecond().FormatRFC3339());
}

void WriteValue(json::Writer& w, const boost::json::value& value) {
  json::WriteValue(w, value, json::KeyOrder::kAsGiven);
}

}  // namespace k8s::codec
