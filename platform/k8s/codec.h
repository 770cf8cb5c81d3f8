// Reading records from parsed JSON and writing them through the output-exact writer, with the
// rules that Kubernetes objects follow: case-sensitive keys, unknown keys ignored, null read
// as empty, and errors that name the path of the field at fault.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/time/time.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace k8s::codec {

// A key against a field name fixed in code: the length decides first, then the bytes, a word
// at a time with the name's words known when compiled.
template <size_t N>
inline bool Is(std::string_view key, const char (&name)[N]) {
  constexpr size_t n = N - 1;
  if (key.size() != n) return false;
  const char* k = key.data();
  auto same = [&]<typename W>(W, size_t at) {
    W a, b;
    std::memcpy(&a, k + at, sizeof a);
    std::memcpy(&b, name + at, sizeof b);
    return a == b;
  };
  if constexpr (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      if (!same(uint64_t{}, i)) return false;
    }
    return n % 8 == 0 || same(uint64_t{}, n - 8);
  } else if constexpr (n >= 4) {
    return same(uint32_t{}, 0) && same(uint32_t{}, n - 4);
  } else if constexpr (n >= 2) {
    return same(uint16_t{}, 0) && same(uint16_t{}, n - 2);
  } else if constexpr (n == 1) {
    return k[0] == name[0];
  } else {
    return true;
  }
}

// The path of the value being read; it lives on the readers' stack and is only rendered when
// something fails, so reading costs nothing for it.
class Path {
 public:
  Path() = default;
  Path Field(std::string_view name) const { return Path(this, name, kField); }
  Path Index(size_t index) const { return Path(this, index); }
  Path Key(std::string_view key) const { return Path(this, key, kKey); }
  // "spec.classicFullStack.tolerations[0].tolerationSeconds", "metadata.labels[app]".
  std::string String() const;

 private:
  enum Kind : uint8_t { kRoot, kField, kIndex, kKey };
  Path(const Path* parent, std::string_view name, Kind kind)
      : parent_(parent), name_(name), kind_(kind) {}
  Path(const Path* parent, size_t index) : parent_(parent), index_(index), kind_(kIndex) {}

  const Path* parent_ = nullptr;
  std::string_view name_;
  size_t index_ = 0;
  Kind kind_ = kRoot;
};

// "path: message", or the message alone at the root.
errors::Error FieldError(const Path& path, std::string_view message);
// "path: expected <what>, got <JSON type>".
errors::Error TypeError(const Path& path, std::string_view what, const boost::json::value& got);

// Parses JSON text. Errors carry the parser's reason, the byte offset where it stopped, and
// the path of the member or item it was reading then ("spec.apiUrl: invalid JSON at byte 19:
// syntax error").
std::expected<boost::json::value, errors::Error> Parse(std::string_view text);

// Parses JSON text into short-lived storage and hands the value to `read`; the value lives
// only for that call. Faster than Parse for documents that are read into records at once.
// Errors are Parse's.
errors::Error ParseAndRead(std::string_view text,
                           const std::function<errors::Error(const boost::json::value&)>& read);

// The text that `v` stands for in the document, as written there (blanks inside included):
// numbers keep their own digits, which the tree holds only as int64, uint64 or double. Known
// for the values of the tree that ParseAndRead is handing to its reader, on that thread;
// empty for any other value.
std::string_view SourceText(const boost::json::value& v);

// A reader straight over JSON text, for the common case of a whole document read into
// records: no tree is built and plain strings are taken from the text itself. It takes only
// what it is sure to read as the tree readers do; anything else (a value of the wrong type or
// out of range, a repeated key in a record or map, a fraction or exponent where an integer is read,
// a surrogate escape, a key with escapes in a record, deep nesting) stops it, and Decode reads the
// text again through the tree. So results and errors are always those of the tree readers; readers
// over Pull never make errors of their own, they call Fail().
class Pull {
 public:
  explicit Pull(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), text_begin_(text.data()) {}

  bool failed() const { return failed_; }
  void Fail() {
    failed_ = true;
    p_ = end_;
  }
  const char* position() const { return p_; }

  // The small steps below run for every key and value; the compiler left some of them as
  // calls, hence always_inline.
  // The next significant byte, with blanks passed over; 0 at the end.
  [[gnu::always_inline]] char Peek() {
    // Compact text, as the API server sends it, has no blanks: one look decides.
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return *p_;
    return PeekPastBlanks();
  }
  // Takes `c` when it comes next.
  [[gnu::always_inline]] bool Take(char c) {
    if (Peek() != c) return false;
    ++p_;
    return true;
  }
  // Takes a null when it comes next.
  [[gnu::always_inline]] bool TakeNull() { return Peek() == 'n' && TakeNullText(); }
  // After an item of an array or a member of an object: true after a comma, false after the
  // closing bracket `close` or on anything else (which fails).
  [[gnu::always_inline]] bool More(char close) {
    char c = Peek();
    if (c == ',' || c == close) ++p_;
    if (c == ',') return true;
    if (c != close) Fail();
    return false;
  }
  // A member's key and its colon. Text of a key with escapes lives only until the next key;
  // `escaped` says so.
  bool Key(std::string_view& key, bool& escaped) {
    if (Peek() == '"' && Scan(key, key_scratch_, escaped) && Take(':')) return true;
    Fail();
    return false;
  }
  // A string value; the text lives until the next string value.
  bool String(std::string_view& out) {
    bool escaped;
    return Peek() == '"' && Scan(out, scratch_, escaped);
  }
  bool Bool(bool& out);
  // An integer as the tree holds it: int64 when it fits, else uint64. Fails on fractions,
  // exponents and integers beyond both (the tree makes doubles of those).
  struct Integer {
    bool is_unsigned;
    int64_t i;
    uint64_t u;
  };
  bool Int(Integer& out);
  // Any number, as written. Fails on exponents of more than four digits, which the tree may
  // refuse as too large.
  bool Number(std::string_view& text);
  // Passes over any value.
  void Skip() { SkipValue(0); }
  // Passes over any value and gives its text as written.
  bool Raw(std::string_view& text) {
    Peek();
    const char* start = p_;
    Skip();
    if (failed_) return false;
    text = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }
  // True when the text was read to its end without failing.
  bool Finish() { return !failed_ && Peek() == 0 && p_ == end_; }

 private:
  // A string at the quote under p_. Most strings are plain: 16-byte looks find their closing
  // quote; escapes, other bytes and the last bytes of the text go the long way.
  bool Scan(std::string_view& out, std::string& scratch, bool& escaped) {
#if defined(__SSE2__)
    for (const char* q = p_ + 1; end_ - q >= 16; q += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      __m128i quotes = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
      // Signed: bytes from 0x80 on count as below 0x20 too, and go the long way.
      __m128i hits = _mm_or_si128(_mm_or_si128(quotes, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                  _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      if (auto m = static_cast<unsigned>(_mm_movemask_epi8(hits))) {
        if (!((m & (0u - m)) & static_cast<unsigned>(_mm_movemask_epi8(quotes)))) break;
        q += __builtin_ctz(m);
        out = std::string_view(p_ + 1, static_cast<size_t>(q - p_ - 1));
        escaped = false;
        p_ = q + 1;
        return true;
      }
    }
#endif
    return ScanString(out, scratch, escaped);
  }
  bool TakeNullText();
  char PeekPastBlanks();
  bool ScanString(std::string_view& out, std::string& scratch, bool& escaped);
  void SkipValue(int depth);

  const char* p_;
  const char* end_;
  const char* text_begin_;
  bool failed_ = false;
  std::string scratch_, key_scratch_;
};

// Keys of one object, to find a repeated one: the tree keeps only the last of them, which a
// reader that goes front to back cannot do.
class KeySet {
 public:
  // False when `key` came before, or when there are too many keys to tell.
  bool Insert(std::string_view key) {
    uint64_t bit = uint64_t{1} << (Hash(key) & 63);
    if ((bloom_ & bit) && Seen(key)) return false;
    if (n_ == kMax) return false;
    bloom_ |= bit;
    keys_[n_++] = {key.data(), key.size()};
    return true;
  }

 private:
  static size_t Hash(std::string_view key) {
    size_t h = key.size() * 7;
    if (!key.empty())
      h += static_cast<unsigned char>(key[0]) * 3 + static_cast<unsigned char>(key.back());
    return h;
  }
  bool Seen(std::string_view key) const;

  static constexpr size_t kMax = 64;
  uint64_t bloom_ = 0;
  size_t n_ = 0;
  // Only the first n_ are ever read. Plain pairs rather than string_views, so that the array
  // is left as it is on construction: one is made for every object read, and zeroing a
  // kilobyte each time cost more than the rest of the set.
  struct Entry {
    const char* data;
    size_t size;
  };
  Entry keys_[kMax];
};

// Readers of leaf values. A JSON null leaves the target as it is.
errors::Error Read(const boost::json::value& v, const Path& path, std::string& out);
errors::Error Read(const boost::json::value& v, const Path& path, bool& out);
errors::Error Read(const boost::json::value& v, const Path& path, int64_t& out);
errors::Error Read(const boost::json::value& v, const Path& path, int32_t& out);
errors::Error Read(const boost::json::value& v, const Path& path, uint32_t& out);
errors::Error Read(const boost::json::value& v, const Path& path, uint16_t& out);
// An RFC 3339 text with any offset; null is the zero time.
errors::Error Read(const boost::json::value& v, const Path& path, chronos::Time& out);

// Inline: strings are most of the fields of a resource.
inline void Read(Pull& r, const Path&, std::string& out) {
  if (r.TakeNull()) return;
  std::string_view text;
  if (r.String(text)) {
    bytes::AssignText(out, text);
  } else {
    r.Fail();
  }
}
void Read(Pull& r, const Path& path, bool& out);
void Read(Pull& r, const Path& path, int64_t& out);
void Read(Pull& r, const Path& path, int32_t& out);
void Read(Pull& r, const Path& path, uint32_t& out);
void Read(Pull& r, const Path& path, uint16_t& out);
void Read(Pull& r, const Path& path, chronos::Time& out);

// Writers of leaf values.
void Write(json::Writer& w, const std::string& value);
void Write(json::Writer& w, bool value);
void Write(json::Writer& w, int64_t value);
void Write(json::Writer& w, int32_t value);
void Write(json::Writer& w, uint32_t value);
void Write(json::Writer& w, uint16_t value);
// RFC 3339 in UTC with whole seconds; the zero time as null.
void Write(json::Writer& w, const chronos::Time& value);

// Whether an omit-when-empty field is left out.
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(bool v) { return !v; }
inline bool IsEmpty(int64_t v) { return v == 0; }
inline bool IsEmpty(int32_t v) { return v == 0; }
inline bool IsEmpty(uint32_t v) { return v == 0; }
inline bool IsEmpty(uint16_t v) { return v == 0; }
// A present optional is written even when it holds false or zero; an optional list or map
// is left out when absent or empty.
template <typename T>
bool IsEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <typename T>
bool IsEmpty(const std::optional<std::vector<T>>& v) {
  return !v.has_value() || v->empty();
}
template <typename V>
bool IsEmpty(const std::optional<std::map<std::string, V>>& v) {
  return !v.has_value() || v->empty();
}

// Containers, declared first so that each can hold the others.
template <typename T>
void Write(json::Writer& w, const std::optional<T>& v);
template <typename T>
void Write(json::Writer& w, const std::vector<T>& v);
template <typename V>
void Write(json::Writer& w, const std::map<std::string, V>& v);

// Optional values, lists and maps. Records provide Read and Write overloads of their own in
// their namespace.
template <typename T>
errors::Error Read(const boost::json::value& v, const Path& path, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Like Go's pointers: a second occurrence of the key reads into the value already there.
  if (!out) out.emplace();
  return Read(v, path, *out);
}

template <typename T>
errors::Error Read(const boost::json::value& v, const Path& path, std::vector<T>& out) {
  const boost::json::array* array = v.if_array();
  if (!array) return TypeError(path, "an array", v);
  out.clear();
  out.resize(array->size());
  for (size_t i = 0; i < array->size(); ++i) {
    if (errors::Error err = Read((*array)[i], path.Index(i), out[i])) return err;
  }
  return {};
}

template <typename V>
errors::Error Read(const boost::json::value& v, const Path& path, std::map<std::string, V>& out) {
  const boost::json::object* object = v.if_object();
  if (!object) return TypeError(path, "an object", v);
  for (const auto& member : *object) {
    std::string_view key = member.key();
    // A null entry reads as the empty value.
    auto [it, fresh] = out.try_emplace(std::string(key));
    if (!fresh) it->second = V{};
    if (errors::Error err = Read(member.value(), path.Key(key), it->second)) return err;
  }
  return {};
}

// Reads an object member by member; `field(key, value, path)` returns an error or none and
// ignores keys it does not know. Null leaves the record as it is.
template <typename F>
errors::Error ReadObject(const boost::json::value& v, const Path& path, F&& field) {
  if (v.is_null()) return {};
  const boost::json::object* object = v.if_object();
  if (!object) return TypeError(path, "an object", v);
  for (const auto& member : *object) {
    std::string_view key = member.key();
    if (errors::Error err = field(key, member.value(), path.Field(key))) return err;
  }
  return {};
}

// What a record's field reader gives for a key it does not know: no error from the tree,
// and nothing at all over Pull, whose readers report by failing.
inline errors::Error Ignored(const boost::json::value&) { return {}; }
inline void Ignored(Pull&) {}

// The same over Pull. Readers over Pull make no errors of their own, so they are handed the
// path of the enclosing value as it is rather than one built for each item and field.
template <typename T>
void Read(Pull& r, const Path& path, std::optional<T>& out) {
  if (r.TakeNull()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  return Read(r, path, *out);
}

template <typename T>
void Read(Pull& r, const Path& path, std::vector<T>& out) {
  if (!r.Take('[')) {
    r.Fail();
    return;
  }
  out.clear();
  if (r.Take(']')) return;
  // Lists in resources are short: room for a few items saves growing through 1, 2 and 4,
  // which moves every item each time.
  out.reserve(4);
  do {
    Read(r, path, out.emplace_back());
    if (r.failed()) return;
  } while (r.More(']'));
}

template <typename V>
void Read(Pull& r, const Path& path, std::map<std::string, V>& out) {
  if (!r.Take('{')) {
    r.Fail();
    return;
  }
  if (r.Take('}')) return;
  do {
    std::string_view key;
    bool escaped;
    if (!r.Key(key, escaped)) return;
    size_t before = out.size();
    // Keys mostly come sorted (Go writes them so), which makes the end the right hint. The
    // key is built in its node, not first in a temporary.
    auto it = out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key),
                               std::forward_as_tuple());
    if (out.size() == before) {
      r.Fail();
      return;
    }
    Read(r, path, it->second);
    if (r.failed()) return;
  } while (r.More('}'));
}

template <typename F>
void ReadObject(Pull& r, const Path& path, F&& field) {
  if (r.TakeNull()) return;
  if (!r.Take('{')) {
    r.Fail();
    return;
  }
  if (r.Take('}')) return;
  KeySet seen;
  do {
    std::string_view key;
    bool escaped;
    if (!r.Key(key, escaped)) return;
    if (escaped || !seen.Insert(key)) {
      r.Fail();
      return;
    }
    const char* before = r.position();
    field(key, r, path);
    if (r.failed()) return;
    // Unknown keys are left to the reader here.
    if (r.position() == before) r.Skip();
  } while (r.More('}'));
}

template <typename T>
void Write(json::Writer& w, const std::optional<T>& v) {
  if (!v) {
    w.Null();
    return;
  }
  Write(w, *v);
}

template <typename T>
void Write(json::Writer& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const T& item : v) Write(w, item);
  w.EndArray();
}

template <typename V>
void Write(json::Writer& w, const std::map<std::string, V>& v) {
  // std::map orders keys by bytes, as Go sorts map keys.
  w.BeginObject();
  for (const auto& [key, value] : v) {
    w.Key(key);
    Write(w, value);
  }
  w.EndObject();
}

// A field name fixed in code. It is checked when compiled to need no escaping, so writing it
// needs no look at its bytes.
class FieldName {
 public:
  template <size_t N>
  consteval FieldName(const char (&name)[N]) : name_(name, N - 1) {
    for (char c : name_) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.' || c == '/' || c == ':';
      if (!plain) throw "a field name must need no escaping";
    }
  }
  std::string_view view() const { return name_; }

 private:
  std::string_view name_;
};

// A field written whatever it holds.
template <typename T>
void Always(json::Writer& w, FieldName key, const T& value) {
  w.PlainKey(key.view());
  Write(w, value);
}

// A field left out when empty.
template <typename T>
void OmitEmpty(json::Writer& w, FieldName key, const T& value) {
  if (IsEmpty(value)) return;
  w.PlainKey(key.view());
  Write(w, value);
}

// Reads a whole document into a fresh record through the parsed tree; nothing partial is
// ever handed out. This is the reference that Decode's faster reader keeps to.
template <typename T>
std::expected<T, errors::Error> DecodeTree(std::string_view text) {
  T out;
  errors::Error err =
      ParseAndRead(text, [&](const boost::json::value& v) { return Read(v, Path(), out); });
  if (err) return std::unexpected(std::move(err));
  return out;
}

// Reads a whole document into a fresh record; nothing partial is ever handed out. Records
// with readers over Pull are read straight from the text first, and through the tree when
// that reader stops.
template <typename T>
std::expected<T, errors::Error> Decode(std::string_view text) {
  // Read in place, and every path returns this one object, so that it is built where the
  // caller wants it: a record moved out afterwards costs a pass over all its fields.
  std::expected<T, errors::Error> out;
  if constexpr (requires(Pull & r, T & t) { Read(r, Path(), t); }) {
    Pull reader(text);
    Read(reader, Path(), *out);
    if (reader.Finish()) return out;
  }
  out = DecodeTree<T>(text);
  return out;
}

// Writes a record as compact JSON with the Kubernetes escapes.
template <typename T>
std::string Encode(const T& record) {
  std::string out;
  out.reserve(4096);
  json::Writer w(out, json::WriterOptions{json::kStandardEscapes, json::FloatForm::kStandard});
  Write(w, record);
  return out;
}

// A JSON value written back in its own member order (for raw fields such as fieldsV1).
void WriteValue(json::Writer& w, const boost::json::value& value);

}  // namespace k8s::codec
