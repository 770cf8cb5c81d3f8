#include "platform/json/json.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace json {
namespace {

// Which ASCII bytes need attention; non-ASCII bytes are checked separately.
struct AsciiTable {
  bool special[2][128];  // [html][byte]
  constexpr AsciiTable() : special() {
    for (int h = 0; h < 2; ++h) {
      for (int c = 0; c < 128; ++c) {
        special[h][c] =
            c < 0x20 || c == '"' || c == '\\' || (h == 1 && (c == '<' || c == '>' || c == '&'));
      }
    }
  }
};
constexpr AsciiTable kAscii;

// Plain notation of the shortest digits that read back as the same value of type T, padded
// with zeros. Fixed-form to_chars differs for large values: it prints the exact integer
// (12345678901234567168, or 123456792 for a float) where readers of our output expect the
// shortest digits (12345678901234567000, 123456790).
template <typename T>
void AppendPlainShortest(std::string& out, T value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* e = static_cast<const char*>(std::memchr(p, 'e', res.ptr - p));
  char digits[24];
  size_t n = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  int exponent = 0;
  std::from_chars(e + 2, res.ptr, exponent);  // after "e+" or "e-"
  if (e[1] == '-') exponent = -exponent;
  if (n == 1 && digits[0] == '0') {
    out += '0';
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, n);
  } else if (static_cast<size_t>(exponent) + 1 >= n) {
    out.append(digits, n);
    out.append(static_cast<size_t>(exponent) + 1 - n, '0');
  } else {
    out.append(digits, static_cast<size_t>(exponent) + 1);
    out += '.';
    out.append(digits + exponent + 1, n - static_cast<size_t>(exponent) - 1);
  }
}

}  // namespace

namespace {

// Appends `"text"` and what follows it in one step.
void AppendQuoted(std::string& out, std::string_view text, std::string_view after) {
  const size_t old = out.size();
  const size_t size = old + text.size() + 2 + after.size();
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    p += old;
    *p++ = '"';
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    if (!after.empty()) std::memcpy(p, after.data(), after.size());
    return size;
  });
}

// Bytes that may need escaping: those of MayNeedEscape, and under the HTML option '<', '>' and
// '&'.
using HtmlCare = bytes::Set<bytes::kControl | bytes::kHigh, '"', '\\', '<', '>', '&'>;

// The first byte from `i` on that may need escaping, or the text's size.
inline size_t NextCare(std::string_view text, size_t i, bool html) {
  return html ? bytes::FindFirst<HtmlCare>(text, i) : bytes::FindFirst<MayNeedEscape>(text, i);
}

// Whether any byte of the text may need escaping.
inline bool NeedsCare(std::string_view text, bool html) {
  return NextCare(text, 0, html) != text.size();
}

}  // namespace

void AppendString(std::string& out, std::string_view text, EscapeOptions options) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const bool* special = kAscii.special[options.html ? 1 : 0];
  size_t i = NextCare(text, 0, options.html);
  if (i == n) {
    AppendQuoted(out, text, {});
    return;
  }
  out += '"';
  size_t run_start = 0;
  auto flush = [&](size_t end) { out.append(text.data() + run_start, end - run_start); };
  for (; i < n; i = NextCare(text, i, options.html)) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (!special[c]) {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          const char hex[6] = {
              '\\', 'u', '0', '0', bytes::kHexDigits[c >> 4], bytes::kHexDigits[c & 0xF]};
          out.append(hex, sizeof hex);
        }
      }
      run_start = ++i;
      continue;
    }
    size_t len = strings::Utf8SequenceLength(s + i, n - i);
    if (len == 0) {
      flush(i);
      out += "\\ufffd";
      run_start = ++i;
      continue;
    }
    if (options.line_separators && len == 3 && c == 0xE2 && s[i + 1] == 0x80 &&
        (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
      flush(i);
      out += s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      run_start = i + 3;
    }
    i += len;
  }
  flush(n);
  out += '"';
}

void AppendCompact(std::string& out, std::string_view json, EscapeOptions options) {
  out.reserve(out.size() + json.size());
  const char* p = json.data();
  const char* const end = p + json.size();
  while (p < end) {
    const char c = *p;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++p;
      continue;
    }
    if (c != '"') {
      out += c;
      ++p;
      continue;
    }
    // A string: copied up to its closing quote; an escape's second byte is never the end.
    out += *p++;
    while (p < end) {
      const auto b = static_cast<unsigned char>(*p);
      if (b == '"') break;
      if (b == '\\' && end - p >= 2) {
        out.append(p, 2);
        p += 2;
        continue;
      }
      if (options.html && (b == '<' || b == '>' || b == '&')) {
        const char hex[6] = {
            '\\', 'u', '0', '0', bytes::kHexDigits[b >> 4], bytes::kHexDigits[b & 0xF]};
        out.append(hex, sizeof hex);
        ++p;
        continue;
      }
      if (options.line_separators && b == 0xE2 && end - p >= 3 &&
          static_cast<unsigned char>(p[1]) == 0x80 &&
          (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9)) {
        out += static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029";
        p += 3;
        continue;
      }
      out += *p++;
    }
    if (p < end) out += *p++;
  }
}

void AppendInt(std::string& out, int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void AppendUint(std::string& out, uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

namespace {

template <typename T>
void AppendFloatAs(std::string& out, T value, FloatForm form) {
  char buf[400];
  double magnitude = std::fabs(value);
  switch (form) {
    case FloatForm::kPlain:
      AppendPlainShortest(out, value);
      return;
    case FloatForm::kStandard: {
      if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
        AppendPlainShortest(out, value);
        return;
      }
      // Scientific text is "d[.ddd]e±XX"; drop a leading zero of a negative exponent only,
      // as the standard form has (1e-07 becomes 1e-7, 1e+21 stays).
      auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
      char* end = res.ptr;
      if (end - buf >= 4 && end[-4] == 'e' && end[-3] == '-' && end[-2] == '0') {
        end[-2] = end[-1];
        --end;
      }
      out.append(buf, end);
      return;
    }
    case FloatForm::kGeneral: {
      auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
      const char* e = static_cast<const char*>(std::memchr(buf, 'e', res.ptr - buf));
      int exponent = 0;
      std::from_chars(e + 2, res.ptr, exponent);
      if (e[1] == '-') exponent = -exponent;
      if (value == 0 || (exponent >= -4 && exponent < 6)) {
        auto plain = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        out.append(buf, plain.ptr);
      } else {
        out.append(buf, res.ptr);
      }
      return;
    }
  }
}

}  // namespace

void AppendFloat(std::string& out, double value, FloatForm form) {
  AppendFloatAs(out, value, form);
}

void AppendFloat(std::string& out, float value, FloatForm form) { AppendFloatAs(out, value, form); }

void Writer::Key(std::string_view key) {
  if (need_comma_) Comma();
  const bool html = options_.escapes.html;
  if (!NeedsCare(key, html)) {
    AppendQuoted(out_, key, options_.spaced ? ": " : ":");
    need_comma_ = false;
    return;
  }
  AppendString(out_, key, options_.escapes);
  out_ += ':';
  if (options_.spaced) out_ += ' ';
  need_comma_ = false;
}

namespace {

// The separator a value needs, then `"text"`, in one step.
void AppendSeparatedQuoted(std::string& out, bool comma, bool spaced, std::string_view text) {
  const size_t old = out.size();
  const size_t size = old + text.size() + 2 + (comma ? 1 + spaced : 0);
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    p += old;
    if (comma) {
      *p++ = ',';
      if (spaced) *p++ = ' ';
    }
    *p++ = '"';
    bytes::CopyShort(p, text.data(), text.size());
    p[text.size()] = '"';
    return size;
  });
}

}  // namespace

void Writer::PlainString(std::string_view text) {
  AppendSeparatedQuoted(out_, need_comma_, options_.spaced, text);
  need_comma_ = true;
}

void Writer::String(std::string_view text) {
  const bool html = options_.escapes.html;
  // Most text needs no escaping: then separator, quotes and text go out in one step.
  if (!NeedsCare(text, html)) {
    AppendSeparatedQuoted(out_, need_comma_, options_.spaced, text);
    need_comma_ = true;
    return;
  }
  BeforeValue();
  AppendString(out_, text, options_.escapes);
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Int(int64_t value) {
  BeforeValue();
  AppendInt(out_, value);
}

void Writer::Uint(uint64_t value) {
  BeforeValue();
  AppendUint(out_, value);
}

void Writer::Double(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    ok_ = false;
    out_ += "null";
    return;
  }
  AppendFloat(out_, value, options_.floats);
}

void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_ += json;
}

namespace {

void WriteObject(Writer& writer, const boost::json::object& object, KeyOrder order);

// Kept small and apart from the object case: it recurses once per nesting level, and deeply
// nested arrays must not run out of stack.
void WriteAny(Writer& writer, const boost::json::value& value, KeyOrder order) {
  switch (value.kind()) {
    case boost::json::kind::null:
      writer.Null();
      return;
    case boost::json::kind::bool_:
      writer.Bool(value.get_bool());
      return;
    case boost::json::kind::int64:
      writer.Int(value.get_int64());
      return;
    case boost::json::kind::uint64:
      writer.Uint(value.get_uint64());
      return;
    case boost::json::kind::double_:
      writer.Double(value.get_double());
      return;
    case boost::json::kind::string:
      writer.String(value.get_string());
      return;
    case boost::json::kind::array:
      writer.BeginArray();
      for (const boost::json::value& item : value.get_array()) WriteAny(writer, item, order);
      writer.EndArray();
      return;
    case boost::json::kind::object:
      WriteObject(writer, value.get_object(), order);
      return;
  }
}

[[gnu::noinline]] void WriteObject(Writer& writer, const boost::json::object& object,
                                   KeyOrder order) {
  writer.BeginObject();
  if (order == KeyOrder::kAsGiven) {
    for (const auto& member : object) {
      writer.Key(member.key());
      WriteAny(writer, member.value(), order);
    }
    writer.EndObject();
    return;
  }
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  // Members are contiguous, so their addresses give their order: of repeated keys the last
  // one ends up last and wins below. (std::stable_sort would do the same, but its
  // temporary buffer is deprecated and rejected by some compilers.)
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    int c = a->key().compare(b->key());
    return c != 0 ? c < 0 : a < b;
  });
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1]->key() == members[i]->key()) continue;
    writer.Key(members[i]->key());
    WriteAny(writer, members[i]->value(), order);
  }
  writer.EndObject();
}

}  // namespace

void WriteValue(Writer& writer, const boost::json::value& value, KeyOrder order) {
  WriteAny(writer, value, order);
}

void WriteSorted(Writer& writer, const boost::json::value& value) {
  WriteAny(writer, value, KeyOrder::kSorted);
}

}  // namespace json
