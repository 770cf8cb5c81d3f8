// JSON documents to records and back, with the rules that Kubernetes objects follow:
// case-sensitive keys, unknown keys ignored, null read as empty, and errors that name the path
// of the field at fault. A record lists its fields once (FieldList below); that list drives
// its writer and both of its readers, which live in codec_internal.h.
#pragma once

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace k8s::codec {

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

class Pull;

// What Decode and DecodeTree run; a reader is handed its target as `out`.
// Parses the text into short-lived storage and reads the tree.
errors::Error ReadTree(std::string_view text,
                       errors::Error (*read)(const boost::json::value& v, void* out), void* out);
// Reads straight over the text; false when that reader stopped (see Pull).
bool ReadDirect(std::string_view text, void (*read)(Pull& r, void* out), void* out);

// Reads a whole document into a fresh record through the parsed tree; nothing partial is
// ever handed out. This is the reference that Decode's faster reader keeps to. Errors carry
// the path of the field at fault, and for a syntax error the parser's reason and the byte
// offset where it stopped ("spec.apiUrl: invalid JSON at byte 19: syntax error").
template <typename T>
std::expected<T, errors::Error> DecodeTree(std::string_view text) {
  T out;
  errors::Error err = ReadTree(
      text,
      [](const boost::json::value& v, void* target) {
        return Read(v, Path(), *static_cast<T*>(target));
      },
      &out);
  if (err) return std::unexpected(std::move(err));
  return out;
}

// Reads a whole document into a fresh record; nothing partial is ever handed out. Records
// with readers over the text are read straight from it first, and through the tree when that
// reader stops, so results and errors are always DecodeTree's.
template <typename T>
std::expected<T, errors::Error> Decode(std::string_view text) {
  // Read in place, and every path returns this one object, so that it is built where the
  // caller wants it: a record moved out afterwards costs a pass over all its fields.
  std::expected<T, errors::Error> out;
  if constexpr (requires(Pull & r, T & t) { Read(r, Path(), t); }) {
    if (ReadDirect(
            text, [](Pull& r, void* target) { Read(r, Path(), *static_cast<T*>(target)); },
            &*out)) {
      return out;
    }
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

}  // namespace k8s::codec
