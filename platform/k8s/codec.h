// JSON documents to records and back, with the rules that Kubernetes objects follow:
// case-sensitive keys, unknown keys ignored, null read as empty, a repeated key read as its
// last occurrence (an error in an earlier one still counts), and the first error in the text,
// named with the path of the field at fault. Each record declares a Write and a ReaderFor beside
// it, which its .cpp file defines from the list of its fields (record.h).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace k8s::codec {

// How values of one type are read (record.h).
struct Reader;

// Reads the whole JSON `text` into `out`, a fresh value of the type that `reader` reads, in one
// pass. Errors carry the path of the field at fault and, for text that is no JSON, the parser's
// reason and the byte offset where it stopped ("spec.apiUrl: invalid JSON at byte 18: syntax
// error").
errors::Error ReadDocument(std::string_view text, const Reader& reader, void* out);

// Reads a whole document into a fresh record; nothing partial is ever handed out.
template <typename T>
[[nodiscard]] std::expected<T, errors::Error> Decode(std::string_view text) {
  // Read in place, and every path returns this one object, so that it is built where the
  // caller wants it: a record moved out afterwards costs a pass over all its fields.
  std::expected<T, errors::Error> out;
  errors::Error err = ReadDocument(text, ReaderFor(static_cast<const T*>(nullptr)), &*out);
  if (err) out = std::unexpected(std::move(err));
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
