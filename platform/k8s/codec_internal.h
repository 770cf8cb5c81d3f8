// The readers and writers behind codec.h: the reader straight over JSON text (Pull), the
// readers and writers of leaf values and containers, and the field-list machinery that
// records' .cpp files define their JSON forms with. Included by those files only.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/k8s/codec.h"
#include "platform/time/time.h"

namespace k8s::codec {

// "path: message", or the message alone at the root.
errors::Error FieldError(const Path& path, std::string_view message);
// "path: expected <what>, got <JSON type>".
errors::Error TypeError(const Path& path, std::string_view what, const boost::json::value& got);

// Parses JSON text. Errors carry the parser's reason, the byte offset where it stopped, and
// the path of the member or item it was reading then ("spec.apiUrl: invalid JSON at byte 19:
// syntax error").
std::expected<boost::json::value, errors::Error> Parse(std::string_view text);

// Parses JSON text. Errors are ReadTree's.
std::expected<boost::json::value, errors::Error> Parse(std::string_view text);

// The text that `v` stands for in the document, as written there (blanks inside included):
// numbers keep their own digits, which the tree holds only as int64, uint64 or double. Known
// for the values of the tree that ReadTree is handing to its reader, on that thread;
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
  explicit Pull(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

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
  // What ends a plain run inside a string.
  using StringEnd = bytes::Set<bytes::kControl | bytes::kHigh, '"', '\\'>;

  // A string at the quote under p_. Most strings are plain, up to their closing quote;
  // escapes and other bytes go the long way.
  bool Scan(std::string_view& out, std::string& scratch, bool& escaped) {
    const char* q = p_ + 1;
    const size_t run =
        bytes::FindFirst<StringEnd>(std::string_view(q, static_cast<size_t>(end_ - q)));
    if (q + run < end_ && q[run] == '"') {
      out = std::string_view(q, run);
      escaped = false;
      p_ = q + run + 1;
      return true;
    }
    return ScanString(out, scratch, escaped);
  }
  bool TakeNullText();
  char PeekPastBlanks();
  bool ScanString(std::string_view& out, std::string& scratch, bool& escaped);
  void SkipValue(int depth);

  const char* p_;
  const char* end_;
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

// A JSON value written back in its own member order (for raw fields such as fieldsV1).
void WriteValue(json::Writer& w, const boost::json::value& value);

// Field lists at work.

// Inline throughout: each record's writer and readers become one function with every key
// and member known.
template <size_t N, typename R, typename M>
[[gnu::always_inline]] inline void WriteMember(json::Writer& w, const R& v,
                                               const Field<N, false, R, M>& f) {
  w.PlainKey(f.name.view());
  Write(w, v.*f.member);
}
template <size_t N, typename R, typename M>
[[gnu::always_inline]] inline void WriteMember(json::Writer& w, const R& v,
                                               const Field<N, true, R, M>& f) {
  const M& value = v.*f.member;
  if (IsEmpty(value)) return;
  w.PlainKey(f.name.view());
  Write(w, value);
}
template <typename R, typename... F>
void WriteMembers(json::Writer& w, const R& v, const FieldList<R, F...>& list);
template <typename R, typename M, typename List>
[[gnu::always_inline]] inline void WriteMember(json::Writer& w, const R& v,
                                               const InlineFields<R, M, List>& f) {
  WriteMembers(w, v.*f.member, f.fields);
}
// The members of `v` without the braces around them.
template <typename R, typename... F>
[[gnu::always_inline]] inline void WriteMembers(json::Writer& w, const R& v,
                                                const FieldList<R, F...>& list) {
  std::apply([&](const auto&... f) { (WriteMember(w, v, f), ...); }, list.fields);
}
template <typename R, typename... F>
void WriteRecord(json::Writer& w, const R& v, const FieldList<R, F...>& list) {
  w.BeginObject();
  WriteMembers(w, v, list);
  w.EndObject();
}

// Hands the member of `out` whose key is `key` to `read`; false when no field has that key.
template <typename R, typename... F, typename Reader>
bool FindMember(std::string_view key, R& out, const FieldList<R, F...>& list, Reader&& read);
template <size_t N, bool Omit, typename R, typename M, typename Reader>
[[gnu::always_inline]] inline bool FindMember(std::string_view key, R& out,
                                              const Field<N, Omit, R, M>& f, Reader&& read) {
  if (!bytes::Equal(key, f.name.text)) return false;
  read(out.*f.member);
  return true;
}
template <typename R, typename M, typename List, typename Reader>
[[gnu::always_inline]] inline bool FindMember(std::string_view key, R& out,
                                              const InlineFields<R, M, List>& f, Reader&& read) {
  return FindMember(key, out.*f.member, f.fields, read);
}
template <typename R, typename... F, typename Reader>
[[gnu::always_inline]] inline bool FindMember(std::string_view key, R& out,
                                              const FieldList<R, F...>& list, Reader&& read) {
  return std::apply([&](const auto&... f) { return (FindMember(key, out, f, read) || ...); },
                    list.fields);
}

template <typename R, typename... F>
errors::Error ReadRecord(const boost::json::value& v, const Path& path, R& out,
                         const FieldList<R, F...>& list) {
  return ReadObject(v, path, [&](std::string_view key, const boost::json::value& f, const Path& p) {
    errors::Error err;
    FindMember(key, out, list, [&](auto& member) { err = Read(f, p, member); });
    return err;
  });
}
template <typename R, typename... F>
void ReadRecord(Pull& r, const Path& path, R& out, const FieldList<R, F...>& list) {
  ReadObject(r, path, [&](std::string_view key, Pull& f, const Path& p) {
    FindMember(key, out, list, [&](auto& member) { Read(f, p, member); });
  });
}

}  // namespace k8s::codec

// Defines the writer and both readers of `Type`, declared beside it, from its field list.
#define K8S_CODEC_RECORD(Type, fields)                                                             \
  void Write(::json::Writer& w, const Type& v) { ::k8s::codec::WriteRecord(w, v, fields); }        \
  ::errors::Error Read(const ::boost::json::value& v, const ::k8s::codec::Path& path, Type& out) { \
    return ::k8s::codec::ReadRecord(v, path, out, fields);                                         \
  }                                                                                                \
  void Read(::k8s::codec::Pull& r, const ::k8s::codec::Path& path, Type& out) {                    \
    ::k8s::codec::ReadRecord(r, path, out, fields);                                                \
  }
