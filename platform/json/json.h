// An output-exact JSON writer: the bytes it produces are fixed by the options below, not by
// a library's defaults, so logs and resources come out byte for byte as their readers expect.
#pragma once

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/bytes/bytes.h"
#include "platform/strings/strings.h"

namespace json {

struct EscapeOptions {
  // "<", ">" and "&" as \u003c, \u003e and \u0026 (safe inside HTML).
  bool html = true;
  // U+2028 and U+2029 as \u2028 and \u2029 (JavaScript line terminators).
  bool line_separators = true;
};

// Escape rules shared by every form: quotation mark and backslash escaped, line feed,
// carriage return and tab as \n \r \t, other bytes below 0x20 as \u00xx (lower-case hex),
// and every byte that does not start a well-formed UTF-8 sequence as \ufffd.
inline constexpr EscapeOptions kStandardEscapes{true, true};
inline constexpr EscapeOptions kMinimalEscapes{false, false};

// The bytes that AppendString under kMinimalEscapes may not copy as they are: below 0x20, '"',
// '\\', and from 0x80 on (checked as UTF-8). A text without any is written between quotes as it
// is, which the log line writes without calling AppendString.
using MayNeedEscape = bytes::Set<bytes::kControl | bytes::kHigh, '"', '\\'>;

// Appends `text` as a quoted JSON string.
void AppendString(std::string& out, std::string_view text, EscapeOptions options = {});

// Appends JSON text that is known to be well formed (a parser accepted it) without the blanks
// between tokens. Everything else stays as written: numbers keep their digits, strings their
// escapes. Inside strings, what `options` asks to escape ("<", ">", "&", U+2028, U+2029) is
// escaped as AppendString does, so the result is safe where the writer's output is.
void AppendCompact(std::string& out, std::string_view json, EscapeOptions options = {});

enum class FloatForm {
  // Shortest text that reads back the same, in plain notation; exponent form for a non-zero
  // magnitude below 1e-6 or from 1e21 ("1e+21", "1e-7").
  kStandard,
  // Shortest text that reads back the same, always plain notation ("1000000", "0.0000001").
  kPlain,
  // Shortest digits, exponent form when the decimal exponent is below -4 or at least 6, with
  // at least two exponent digits ("1.7000000005e+09", "123456").
  kGeneral,
};

// Appends a finite double. Non-finite values have no JSON number form: the caller decides
// (see Writer::Double).
void AppendFloat(std::string& out, double value, FloatForm form = FloatForm::kStandard);
// The same for a 32-bit float: the shortest digits that read back as that float, which are
// often fewer than those of the double it widens to (0.1f, 123456790).
void AppendFloat(std::string& out, float value, FloatForm form = FloatForm::kStandard);
void AppendInt(std::string& out, int64_t value);
void AppendUint(std::string& out, uint64_t value);

struct WriterOptions {
  EscapeOptions escapes = kStandardEscapes;
  FloatForm floats = FloatForm::kStandard;
  // ": " and ", " between tokens instead of ":" and ",".
  bool spaced = false;
};

// A streaming writer that appends to a caller's buffer. Commas and colons are placed by the
// writer; the caller only says what comes next.
class Writer {
 public:
  explicit Writer(std::string& out, WriterOptions options = {}) : out_(out), options_(options) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key);
  // A key that needs no escaping under any options, such as a field name fixed in code:
  // written as it is, without a look at its bytes. Inline, so that a name fixed in code is
  // copied with its length known.
  void PlainKey(std::string_view key) {
    const bool comma = need_comma_, spaced = options_.spaced;
    need_comma_ = false;
    const size_t old = out_.size();
    const size_t size = old + key.size() + 3 + (comma ? 1 + spaced : 0) + spaced;
    out_.resize_and_overwrite(size, [&](char* p, size_t) {
      p += old;
      if (comma) {
        *p++ = ',';
        if (spaced) *p++ = ' ';
      }
      *p++ = '"';
      bytes::CopyShort(p, key.data(), key.size());
      p += key.size();
      *p++ = '"';
      *p++ = ':';
      if (spaced) *p = ' ';
      return size;
    });
  }

  void String(std::string_view text);
  // Text that needs no escaping under any options (ASCII from 0x20 on without '"', '\\', '<',
  // '>' and '&'), such as a formatted time: written as it is.
  void PlainString(std::string_view text);
  void Bool(bool value);
  void Null();
  void Int(int64_t value);
  void Uint(uint64_t value);
  // A non-finite value is written as null and marks the writer as failed.
  void Double(double value);
  // A value that is already JSON text.
  void Raw(std::string_view json);

  // False once a value had no JSON form.
  bool ok() const { return ok_; }
  std::string& buffer() { return out_; }
  const WriterOptions& options() const { return options_; }

 private:
  void BeforeValue() {
    if (need_comma_) Comma();
    need_comma_ = true;
  }
  void Comma() {
    out_ += ',';
    if (options_.spaced) out_ += ' ';
  }
  void Open(char bracket) {
    BeforeValue();
    out_ += bracket;
    need_comma_ = false;
  }
  void Close(char bracket) {
    out_ += bracket;
    need_comma_ = true;
  }

  std::string& out_;
  WriterOptions options_;
  bool need_comma_ = false;
  bool ok_ = true;
};

// Writes a generic JSON value with the keys of every object in ascending byte order. Of
// repeated keys in one object only the last is written.
void WriteSorted(Writer& writer, const boost::json::value& value);

enum class KeyOrder { kAsGiven, kSorted };
// Writes a generic JSON value with the members of each object in their own order, or sorted
// as WriteSorted does.
void WriteValue(Writer& writer, const boost::json::value& value, KeyOrder order);

}  // namespace json
