// Reading records from parsed JSON and writing them through the output-exact writer, with the
// rules that Kubernetes objects follow: case-sensitive keys, unknown keys ignored, null read
// as empty, and errors that name the path of the field at fault.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/time/time.h"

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

// "path: message", or the message alone at the root.
errors::Error FieldError(const Path& path, std::string_view message);
// "path: expected <what>, got <JSON type>".
errors::Error TypeError(const Path& path, std::string_view what, const boost::json::value& got);

// Parses JSON text. Errors carry the parser's reason.
std::expected<boost::json::value, errors::Error> Parse(std::string_view text);

// Parses JSON text into short-lived storage and hands the value to `read`; the value lives
// only for that call. Faster than Parse for documents that are read into records at once.
errors::Error ParseAndRead(std::string_view text,
                           const std::function<errors::Error(const boost::json::value&)>& read);

// Readers of leaf values. A JSON null leaves the target as it is.
errors::Error Read(const boost::json::value& v, const Path& path, std::string& out);
errors::Error Read(const boost::json::value& v, const Path& path, bool& out);
errors::Error Read(const boost::json::value& v, const Path& path, int64_t& out);
errors::Error Read(const boost::json::value& v, const Path& path, int32_t& out);
errors::Error Read(const boost::json::value& v, const Path& path, uint32_t& out);
errors::Error Read(const boost::json::value& v, const Path& path, uint16_t& out);
// An RFC 3339 text with any offset; null is the zero time.
errors::Error Read(const boost::json::value& v, const Path& path, chronos::Time& out);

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

// A field written whatever it holds.
template <typename T>
void Always(json::Writer& w, std::string_view key, const T& value) {
  w.Key(key);
  Write(w, value);
}

// A field left out when empty.
template <typename T>
void OmitEmpty(json::Writer& w, std::string_view key, const T& value) {
  if (IsEmpty(value)) return;
  w.Key(key);
  Write(w, value);
}

// Reads a whole document into a fresh record; nothing partial is ever handed out.
template <typename T>
std::expected<T, errors::Error> Decode(std::string_view text) {
  T out;
  errors::Error err =
      ParseAndRead(text, [&](const boost::json::value& v) { return Read(v, Path(), out); });
  if (err) return std::unexpected(std::move(err));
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
