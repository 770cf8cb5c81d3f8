#include "platform/k8s/codec.h"

#include "platform/k8s/codec_internal.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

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
  if (std::string_view text = SourceText(v); !text.empty()) return std::string(text);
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
  if (!parsed) return std::unexpected(parsed.error().Message());
  if (!InWritableYears(*parsed)) {
    return std::unexpected("time " + std::string(text) +
                           " is out of range: its UTC year must be within 1 to 9999");
  }
  return *parsed;
}

// Deeper values are left to the tree, which allows more.
constexpr int kPullMaxDepth = 64;

// Raw fields (fieldsV1) nest deeper than Boost's default of 32 allows.
boost::json::parse_options ParseOptions() {
  boost::json::parse_options options;
  options.max_depth = 1000;
  return options;
}

// Small steps over JSON text that a parser accepted up to `end`, for finding places in it
// after the fact; none of them is on the way of a successful read.
const char* PastBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

// Past the closing quote of the string whose opening quote is at p, or `end` when it is cut
// short.
const char* PastString(const char* p, const char* end) {
  for (++p; p < end; ++p) {
    if (*p == '\\') {
      if (++p == end) break;
    } else if (*p == '"') {
      return p + 1;
    }
  }
  return end;
}

// Past a number or a literal.
const char* PastScalar(const char* p, const char* end) {
  while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n' && *p != '\r' &&
         *p != '\t') {
    ++p;
  }
  return p;
}

// The value of a whole quoted string; escapes are rare in keys, and Boost reads them.
std::string Unquote(std::string_view quoted) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(quoted, ec);
  const boost::json::string* s = v.if_string();
  return s ? std::string(s->data(), s->size()) : std::string(inner);
}

// The document that the tree being read came from, and where each of its values stands in
// it. The places are found on the first question only: most reads never ask.
struct Source {
  std::string_view text;
  const boost::json::value* root;
  bool mapped = false;
  std::unordered_map<const boost::json::value*, std::string_view> spans;
};
thread_local Source* current_source = nullptr;

// Walks the value at p alongside `v`, the tree's value for it (null when the tree kept none:
// of a repeated key, the tree keeps the last; walking front to back, that one is placed last).
void MapSpans(const char*& p, const char* end, const boost::json::value* v, Source& source) {
  p = PastBlanks(p, end);
  const char* start = p;
  if (p >= end) return;
  if (*p == '{') {
    const boost::json::object* object = v ? v->if_object() : nullptr;
    p = PastBlanks(p + 1, end);
    while (p < end && *p != '}') {
      const char* key_end = PastString(p, end);
      std::string key = Unquote(std::string_view(p, static_cast<size_t>(key_end - p)));
      p = PastBlanks(key_end, end) + 1;  // the colon
      MapSpans(p, end, object ? object->if_contains(key) : nullptr, source);
      p = PastBlanks(p, end);
      if (p < end && *p == ',') p = PastBlanks(p + 1, end);
    }
    ++p;
  } else if (*p == '[') {
    const boost::json::array* array = v ? v->if_array() : nullptr;
    p = PastBlanks(p + 1, end);
    for (size_t i = 0; p < end && *p != ']'; ++i) {
      MapSpans(p, end, array && i < array->size() ? &(*array)[i] : nullptr, source);
      p = PastBlanks(p, end);
      if (p < end && *p == ',') p = PastBlanks(p + 1, end);
    }
    ++p;
  } else if (*p == '"') {
    p = PastString(p, end);
  } else {
    p = PastScalar(p, end);
  }
  if (v) source.spans[v] = std::string_view(start, static_cast<size_t>(p - start));
}

// "invalid JSON at byte N: reason", after the path of the member or item being read there.
// A path step is known once its key is read (objects) or its place counted (arrays); a map's
// entry is named as a field, as nothing here knows the record.
errors::Error SyntaxError(std::string_view text, size_t offset,
                          const boost::system::error_code& ec) {
  struct Level {
    bool object;
    bool in_value;  // inside a member's value or an item
    size_t index;
    std::string key;
  };
  std::vector<Level> levels;
  const char* p = text.data();
  const char* const end = p + std::min(offset, text.size());
  auto value_done = [&] {
    if (!levels.empty()) levels.back().in_value = false;
  };
  for (p = PastBlanks(p, end); p < end; p = PastBlanks(p, end)) {
    const char c = *p;
    if (c == '{' || c == '[') {
      levels.push_back({c == '{', c == '[', 0, {}});
      ++p;
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
      value_done();
      ++p;
    } else if (c == ',') {
      if (!levels.empty()) {
        Level& top = levels.back();
        top.in_value = !top.object;
        if (top.object) top.key.clear();
        ++top.index;
      }
      ++p;
    } else if (c == ':') {
      if (!levels.empty()) levels.back().in_value = true;
      ++p;
    } else {
      const char* after = c == '"' ? PastString(p, end) : PastScalar(p, end);
      if (after == end) break;  // the token at fault
      if (c == '"' && !levels.empty() && levels.back().object && !levels.back().in_value) {
        levels.back().key = Unquote(std::string_view(p, static_cast<size_t>(after - p)));
      } else {
        value_done();
      }
      p = after;
    }
  }
  std::vector<Path> path;
  path.reserve(levels.size() + 1);  // steps point at their parents
  path.emplace_back();
  for (const Level& level : levels) {
    if (!level.in_value) break;
    path.push_back(level.object ? path.back().Field(level.key) : path.back().Index(level.index));
  }
  return FieldError(path.back(),
                    "invalid JSON at byte " + std::to_string(offset) + ": " + ec.message());
}

}  // namespace

std::string_view SourceText(const boost::json::value& v) {
  Source* source = current_source;
  if (!source) return {};
  if (!source->mapped) {
    source->mapped = true;
    const char* p = source->text.data();
    MapSpans(p, p + source->text.size(), source->root, *source);
  }
  auto it = source->spans.find(&v);
  return it == source->spans.end() ? std::string_view() : it->second;
}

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
  boost::json::parser parser(boost::json::storage_ptr(), ParseOptions());
  boost::system::error_code ec;
  size_t read = parser.write(text.data(), text.size(), ec);
  if (ec) return std::unexpected(SyntaxError(text, read, ec));
  return parser.release();
}

errors::Error ReadTree(std::string_view text,
                       errors::Error (*read)(const boost::json::value& v, void* out), void* out) {
  // The parsed tree lives only while it is read: one arena per call, starting on the stack,
  // and a parser per thread whose work buffers are kept between calls.
  alignas(std::max_align_t) unsigned char arena[16384];
  boost::json::monotonic_resource resource(arena, sizeof(arena));
  thread_local boost::json::parser parser(boost::json::storage_ptr(), ParseOptions());
  boost::system::error_code ec;
  parser.reset(&resource);
  size_t consumed = parser.write(text.data(), text.size(), ec);
  if (ec) {
    parser.reset();
    return SyntaxError(text, consumed, ec);
  }
  boost::json::value value = parser.release();
  // Readers may ask where a value stands in the text (SourceText).
  Source source{text, &value, false, {}};
  Source* outer = std::exchange(current_source, &source);
  errors::Error err = read(value, out);
  current_source = outer;
  return err;
}

bool ReadDirect(std::string_view text, void (*read)(Pull& r, void* out), void* out) {
  Pull reader(text);
  read(reader, out);
  return reader.Finish();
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
    p_ += bytes::FindFirst<StringEnd>(std::string_view(p_, static_cast<size_t>(end_ - p_)));
    if (p_ >= end_) break;
    auto c = static_cast<unsigned char>(*p_);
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
      size_t len = strings::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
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
          int d = bytes::HexValue(p_[i]);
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
      if (!Number(text)) Fail();
      return;
  }
}

bool Pull::Number(std::string_view& text) {
  Peek();
  const char* q = p_;
  auto digits = [&] {
    const char* from = q;
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
    return q - from;
  };
  if (q < end_ && *q == '-') ++q;
  if (q >= end_ || *q < '0' || *q > '9') return false;
  if (*q == '0') {
    ++q;
  } else {
    digits();
  }
  if (q < end_ && *q == '.') {
    ++q;
    if (digits() == 0) return false;
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    const auto n = digits();
    if (n == 0 || n > 4) return false;
  }
  // A digit after a leading zero is no number.
  if (q < end_ && *q >= '0' && *q <= '9') return false;
  text = std::string_view(p_, static_cast<size_t>(q - p_));
  p_ = q;
  return true;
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
