// The JSON form of a record, given once as the list of its fields. A record's .cpp file lists
// them and defines the record's writer, reader and schema from that list with K8S_CODEC_RECORD;
// the optional values, lists and maps it holds are written, read and described by the templates
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/json/json.h"
#include "platform/k8s/codec.h"
#include "platform/time/time.h"

namespace k8s::codec {

// A field's key, fixed in code: N bytes and a terminating zero. It is checked when compiled
// to need no escaping, so writing it needs no look at its bytes; its length is part of its
// type, so a key read is matched with a length check and a word compare or two.
template <size_t N>
struct FieldName {
  template <size_t L>
  consteval explicit FieldName(const char (&name)[L]) {
    static_assert(L == N + 1);
    for (size_t i = 0; i < L; ++i) {
      const char c = name[i];
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.' || c == '/' || c == ':' || i == N;
      if (!plain) throw "a field name must need no escaping";
      text[i] = c;
    }
  }
  constexpr std::string_view view() const { return {text, N}; }

  char text[N + 1] = {};
};

// The fields of a record R, in the order they are written. Each names its key and member,
// and whether it is left out when empty; an inline entry stands for the fields of a member
// record written directly in R's object (as TypeMeta's "kind" and "apiVersion" are).
template <size_t N, bool Omit, typename R, typename M>
struct Field {
  FieldName<N> name;
  M R::*member;
};
template <typename R, typename M, typename List>
struct InlineFields {
  M R::*member;
  List fields;
};
template <typename R, typename... F>
struct FieldList {
  std::tuple<F...> fields;
};

// A field written whatever it holds.
template <typename R, typename M, size_t L>
consteval Field<L - 1, false, R, M> Always(const char (&name)[L], M R::*member) {
  return {FieldName<L - 1>(name), member};
}
// A field left out when empty: an empty text, false, zero, an absent optional value, an
// absent or empty list or map. A present optional value is written even when it holds false
// or zero.
template <typename R, typename M, size_t L>
consteval Field<L - 1, true, R, M> OmitEmpty(const char (&name)[L], M R::*member) {
  return {FieldName<L - 1>(name), member};
}
template <typename R, typename M, typename List>
consteval InlineFields<R, M, List> Inline(M R::*member, List fields) {
  return {member, fields};
}
template <typename R, typename... F>
consteval FieldList<R, F...> Fields(F... fields) {
  return {std::tuple<F...>(fields...)};
}

// Reading. The document reader (codec.cpp) runs Boost.JSON's parser over the text and hands
// each value to the reader of the type that the value is read into: a table of three
// functions, found for a type T by ReaderFor(const T*).

// A value that is no object or array, as the text holds it.
struct Scalar {
  enum class Kind : uint8_t { kNull, kBool, kString, kInt64, kUint64, kDouble };
  Kind kind;
  bool boolean = false;
  int64_t int64 = 0;
  uint64_t uint64 = 0;
  // A string's content, or a number as written.
  std::string_view text;
};

// What a type's reader may ask of the document being read.
class Reading;
struct Members;

// What a reader makes of an object or array that opens where its target is read: the members
// to read it by and the container they go into, or none when its type takes no such value
// (having called Reading::Mismatch).
struct Opened {
  const Members* members;
  void* container;
};

struct Reader {
  void (*scalar)(void* target, const Scalar& value, Reading& r);
  Opened (*object)(void* target, Reading& r);
  Opened (*array)(void* target, Reading& r);
};

// Where one member or item is read: by `reader` into `target`, or passed over when there is no
// reader. `name` is the member's key as it outlives the read (a field's name, a map entry's
// key), for error paths.
struct Slot {
  const Reader* reader = nullptr;
  void* target = nullptr;
  std::string_view name;
};

// The members of an object, or the items of an array, read into a container.
struct Members {
  // Error paths name a record's members as fields (".name"), a map's as keys ("[key]"), and
  // items by their index ("[0]").
  enum class Step : uint8_t { kField, kKey, kIndex };
  // Sets `slot` to that of member `key`, or of the next item; `seen` holds one bit per field
  // of a record that has come so far.
  void (*next)(void* container, std::string_view key, Slot& slot, uint64_t& seen);
  Step step;
};

class Reading {
 public:
  // An error at the value being read: its path, a colon and the message ("spec.apiUrl: ...").
  virtual void Error(std::string_view message) = 0;
  // "expected <what>, got <the value's JSON type>"; an object or array is passed over.
  virtual void Mismatch(std::string_view what) = 0;
  // The scalar being read is kept as its own text (see kRawText).
  virtual void Raw(std::string& out) = 0;

 protected:
  ~Reading() = default;
};

// A reader for values of no object or array type: it refuses both with its type's name.
template <const std::string_view& kWhat>
Opened Refuse(void*, Reading& r) {
  r.Mismatch(kWhat);
  return {nullptr, nullptr};
}

// The members of a text (a std::string container) that keeps an object or array as its own
// text without blanks between tokens, the writer's escapes added: numbers keep their digits,
// strings their escapes. A mark the reader knows by its address; it has no members to set.
extern const Members kRawText;

// How deep a document may nest: raw fields (fieldsV1) nest deeper than Boost's default of 32.
inline constexpr size_t kMaxDepth = 1000;

// Readers of leaf values (codec.cpp). A JSON null leaves the target as it is.
extern const Reader kStringReader, kBoolReader, kInt64Reader, kInt32Reader, kUint32Reader,
    kUint16Reader, kTimeReader;
inline const Reader& ReaderFor(const std::string*) { return kStringReader; }
inline const Reader& ReaderFor(const bool*) { return kBoolReader; }
inline const Reader& ReaderFor(const int64_t*) { return kInt64Reader; }
inline const Reader& ReaderFor(const int32_t*) { return kInt32Reader; }
inline const Reader& ReaderFor(const uint32_t*) { return kUint32Reader; }
inline const Reader& ReaderFor(const uint16_t*) { return kUint16Reader; }
// An RFC 3339 text with any offset; null is the zero time.
inline const Reader& ReaderFor(const chronos::Time*) { return kTimeReader; }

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

// Schemas: each type that is read and written here also describes that JSON form as an OpenAPI
// v3 schema in the structural form that a CustomResourceDefinition needs (crd.h), beside its
// reader, so that the API server takes what the readers take and the writers write. The schema
// of T is one JSON object, written by WriteSchema(w, static_cast<const T*>(nullptr), nullable);
// `nullable` asks for "nullable": true, where a field's writer may write null for it. Schemas
// are written by a build-time program: every writer of one is cold, which puts it in a section
// of its own, apart from the hot readers and writers it is defined among.
void WriteSchema(json::Writer& w, const std::string*, bool nullable);
void WriteSchema(json::Writer& w, const bool*, bool nullable);
void WriteSchema(json::Writer& w, const int64_t*, bool nullable);
void WriteSchema(json::Writer& w, const int32_t*, bool nullable);
void WriteSchema(json::Writer& w, const uint32_t*, bool nullable);
void WriteSchema(json::Writer& w, const uint16_t*, bool nullable);
// A "date-time" string; always nullable, as the zero time is written as null.
void WriteSchema(json::Writer& w, const chronos::Time*, bool nullable);
// Opens a schema object with its "type" and, when asked, "nullable"; the caller adds the rest
// and closes it.
void BeginSchema(json::Writer& w, std::string_view type, bool nullable);

// Containers, declared first so that each can hold the others. Records provide Write,
// ReaderFor and WriteSchema of their own in their namespace.
template <typename T>
const Reader& ReaderFor(const std::optional<T>*);
template <typename T>
const Reader& ReaderFor(const std::vector<T>*);
template <typename V>
const Reader& ReaderFor(const std::map<std::string, V>*);
template <typename T>
void Write(json::Writer& w, const std::optional<T>& v);
template <typename T>
void Write(json::Writer& w, const std::vector<T>& v);
template <typename V>
void Write(json::Writer& w, const std::map<std::string, V>& v);
template <typename T>
void WriteSchema(json::Writer& w, const std::optional<T>*, bool nullable);
template <typename T>
void WriteSchema(json::Writer& w, const std::vector<T>*, bool nullable);
template <typename V>
void WriteSchema(json::Writer& w, const std::map<std::string, V>*, bool nullable);

template <typename T>
const Reader& ReaderOf() {
  return ReaderFor(static_cast<const T*>(nullptr));
}
template <typename T>
void SchemaOf(json::Writer& w, bool nullable) {
  WriteSchema(w, static_cast<const T*>(nullptr), nullable);
}

// Optional values: null makes them absent; anything else is read into the value held, made
// first when absent (like Go's pointers).
template <typename T>
struct OptionalReading {
  static T& Held(void* target) {
    auto& out = *static_cast<std::optional<T>*>(target);
    if (!out) out.emplace();
    return *out;
  }
  static void ReadScalar(void* target, const Scalar& v, Reading& r) {
    if (v.kind == Scalar::Kind::kNull) {
      static_cast<std::optional<T>*>(target)->reset();
      return;
    }
    ReaderOf<T>().scalar(&Held(target), v, r);
  }
  static Opened ReadObject(void* target, Reading& r) {
    return ReaderOf<T>().object(&Held(target), r);
  }
  static Opened ReadArray(void* target, Reading& r) {
    return ReaderOf<T>().array(&Held(target), r);
  }
  static constexpr Reader kReader{&ReadScalar, &ReadObject, &ReadArray};
};

inline constexpr std::string_view kAnArray = "an array";
inline constexpr std::string_view kAnObject = "an object";

// Lists: an array replaces what the list held; null is no list.
template <typename T>
struct ListReading {
  static void Next(void* container, std::string_view, Slot& slot, uint64_t&) {
    auto& out = *static_cast<std::vector<T>*>(container);
    // Lists in resources are short: room for a few items saves growing through 1, 2 and 4,
    // which moves every item each time.
    if (out.capacity() == 0) out.reserve(4);
    slot = {&ReaderOf<T>(), &out.emplace_back(), {}};
  }
  static constexpr Members kMembers{&Next, Members::Step::kIndex};
  static void ReadScalar(void*, const Scalar&, Reading& r) { r.Mismatch(kAnArray); }
  static Opened ReadArray(void* target, Reading&) {
    static_cast<std::vector<T>*>(target)->clear();
    return {&kMembers, target};
  }
  static constexpr Reader kReader{&ReadScalar, &Refuse<kAnArray>, &ReadArray};
};

// Maps from text: an object's entries are added; a null entry reads as the empty value, and a
// repeated key as its last occurrence.
template <typename V>
struct MapReading {
  static void Next(void* container, std::string_view key, Slot& slot, uint64_t&) {
    auto& out = *static_cast<std::map<std::string, V>*>(container);
    const size_t before = out.size();
    // Keys mostly come sorted (Go writes them so), which makes the end the right hint. The
    // key is built in its node, not first in a temporary.
    auto it = out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key),
                               std::forward_as_tuple());
    if (out.size() == before) it->second = V();
    slot = {&ReaderOf<V>(), &it->second, it->first};
  }
  static constexpr Members kMembers{&Next, Members::Step::kKey};
  static void ReadScalar(void*, const Scalar&, Reading& r) { r.Mismatch(kAnObject); }
  static Opened ReadObject(void* target, Reading&) { return {&kMembers, target}; }
  static constexpr Reader kReader{&ReadScalar, &ReadObject, &Refuse<kAnObject>};
};

template <typename T>
const Reader& ReaderFor(const std::optional<T>*) {
  return OptionalReading<T>::kReader;
}
template <typename T>
const Reader& ReaderFor(const std::vector<T>*) {
  return ListReading<T>::kReader;
}
template <typename V>
const Reader& ReaderFor(const std::map<std::string, V>*) {
  return MapReading<V>::kReader;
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

// An optional value has the schema of what it holds: absent, it is left out or, where it is
// written whatever it holds, null (the field asks for nullable then).
template <typename T>
[[gnu::cold]] void WriteSchema(json::Writer& w, const std::optional<T>*, bool nullable) {
  SchemaOf<T>(w, nullable);
}
template <typename T>
[[gnu::cold]] void WriteSchema(json::Writer& w, const std::vector<T>*, bool nullable) {
  BeginSchema(w, "array", nullable);
  w.PlainKey("items");
  SchemaOf<T>(w, false);
  w.EndObject();
}
// Any keys, each value of V's schema.
template <typename V>
[[gnu::cold]] void WriteSchema(json::Writer& w, const std::map<std::string, V>*, bool nullable) {
  BeginSchema(w, "object", nullable);
  w.PlainKey("additionalProperties");
  SchemaOf<V>(w, false);
  w.EndObject();
}

// A text member R::*kText that keeps any JSON value as its own text (see kRawText); null leaves
// it as it is.
template <typename R, std::string R::*kText>
struct RawTextReading {
  static void ReadScalar(void* target, const Scalar& v, Reading& r) {
    if (v.kind != Scalar::Kind::kNull) r.Raw(static_cast<R*>(target)->*kText);
  }
  static Opened ReadOpen(void* target, Reading&) {
    return {&kRawText, &(static_cast<R*>(target)->*kText)};
  }
  static constexpr Reader kReader{&ReadScalar, &ReadOpen, &ReadOpen};
};

// Field lists at work.

// Inline throughout: each record's writer and reader become one function with every key and
// member known.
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

// The number of keys of a field list, inline ones included.
template <size_t N, bool Omit, typename R, typename M>
constexpr size_t KeyCount(const Field<N, Omit, R, M>&) {
  return 1;
}
template <typename R, typename M, typename List>
constexpr size_t KeyCount(const InlineFields<R, M, List>& f) {
  return KeyCount(f.fields);
}
template <typename R, typename... F>
constexpr size_t KeyCount(const FieldList<R, F...>& list) {
  return std::apply([](const auto&... f) { return (size_t{0} + ... + KeyCount(f)); }, list.fields);
}

// Hands the member of `out` whose key is `key` to `read`, with the field's name and its place
// among the keys (counted in `index`); false when no field has that key.
template <typename R, typename... F, typename Fn>
bool FindMember(std::string_view key, R& out, const FieldList<R, F...>& list, size_t& index,
                Fn&& read);
template <size_t N, bool Omit, typename R, typename M, typename Fn>
[[gnu::always_inline]] inline bool FindMember(std::string_view key, R& out,
                                              const Field<N, Omit, R, M>& f, size_t& index,
                                              Fn&& read) {
  if (!bytes::Equal(key, f.name.text)) {
    ++index;
    return false;
  }
  read(out.*f.member, f.name.view(), index);
  return true;
}
template <typename R, typename M, typename List, typename Fn>
[[gnu::always_inline]] inline bool FindMember(std::string_view key, R& out,
                                              const InlineFields<R, M, List>& f, size_t& index,
                                              Fn&& read) {
  return FindMember(key, out.*f.member, f.fields, index, read);
}
template <typename R, typename... F, typename Fn>
[[gnu::always_inline]] inline bool FindMember(std::string_view key, R& out,
                                              const FieldList<R, F...>& list, size_t& index,
                                              Fn&& read) {
  return std::apply([&](const auto&... f) { return (FindMember(key, out, f, index, read) || ...); },
                    list.fields);
}

// Records: an object's members go to the fields with their keys, unknown keys are passed
// over, null leaves the record as it is, and a repeated key is read afresh into an empty
// member, so that its last occurrence is what stays.
template <typename R, const auto& kFields>
struct RecordReading {
  static_assert(KeyCount(kFields) <= 64, "a record's keys are told apart by the bits of a word");

  static void Next(void* container, std::string_view key, Slot& slot, uint64_t& seen) {
    slot = {};
    size_t index = 0;
    FindMember(key, *static_cast<R*>(container), kFields, index,
               [&](auto& member, std::string_view name, size_t i) {
                 using M = std::remove_reference_t<decltype(member)>;
                 const uint64_t bit = uint64_t{1} << i;
                 if (seen & bit) member = M();
                 seen |= bit;
                 slot.reader = &ReaderOf<M>();
                 slot.target = &member;
                 slot.name = name;
               });
  }
  static constexpr Members kMembers{&Next, Members::Step::kField};
  static void ReadScalar(void*, const Scalar& v, Reading& r) {
    if (v.kind != Scalar::Kind::kNull) r.Mismatch(kAnObject);
  }
  static Opened ReadObject(void* target, Reading&) { return {&kMembers, target}; }
  static constexpr Reader kReader{&ReadScalar, &ReadObject, &Refuse<kAnObject>};
};

// A record's schema: an object with a property per key, inline ones included, in the order
// they are written. Keys that are left out when empty are simply absent, and a reader takes a
// missing key as empty, so none is required.
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <size_t N, bool Omit, typename R, typename M>
[[gnu::cold]] void WriteMemberSchema(json::Writer& w, const Field<N, Omit, R, M>& f) {
  w.PlainKey(f.name.view());
  // Written whatever it holds, an absent optional value is null.
  SchemaOf<M>(w, !Omit && kIsOptional<M>);
}
template <typename R, typename... F>
void WriteMemberSchemas(json::Writer& w, const FieldList<R, F...>& list);
template <typename R, typename M, typename List>
[[gnu::cold]] void WriteMemberSchema(json::Writer& w, const InlineFields<R, M, List>& f) {
  WriteMemberSchemas(w, f.fields);
}
template <typename R, typename... F>
[[gnu::cold]] void WriteMemberSchemas(json::Writer& w, const FieldList<R, F...>& list) {
  std::apply([&](const auto&... f) { (WriteMemberSchema(w, f), ...); }, list.fields);
}
template <typename R, typename... F>
[[gnu::cold]] void WriteRecordSchema(json::Writer& w, const FieldList<R, F...>& list,
                                     bool nullable) {
  BeginSchema(w, "object", nullable);
  w.PlainKey("properties");
  w.BeginObject();
  WriteMemberSchemas(w, list);
  w.EndObject();
  w.EndObject();
}

}  // namespace k8s::codec

// Defines the writer, the reader and the schema of `Type`, declared beside it, from its field
// list.
#define K8S_CODEC_RECORD(Type, fields)                                                      \
  void Write(::json::Writer& w, const Type& v) { ::k8s::codec::WriteRecord(w, v, fields); } \
  const ::k8s::codec::Reader& ReaderFor(const Type*) {                                      \
    return ::k8s::codec::RecordReading<Type, fields>::kReader;                              \
  }                                                                                         \
  [[gnu::cold]] void WriteSchema(::json::Writer& w, const Type*, bool nullable) {           \
    ::k8s::codec::WriteRecordSchema(w, fields, nullable);                                   \
  }
