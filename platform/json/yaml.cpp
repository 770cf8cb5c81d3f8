#include "platform/json/yaml.h"

#include <algorithm>
#include <array>
#include <boost/json/value.hpp>
#include <string_view>

#include "platform/json/json.h"
#include "platform/strings/strings.h"

namespace json {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsPlain(std::string_view text) {
  if (text.empty() || !IsLetter(text[0])) return false;
  const bool plain_bytes = std::ranges::all_of(text, [](char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '/' || c == '-';
  });
  // The words that YAML 1.1 readers take for booleans and null.
  static constexpr std::array<std::string_view, 25> kWords = {
      "y",  "Y",    "yes",  "Yes",  "YES",   "n",     "N",     "no", "No",
      "NO", "true", "True", "TRUE", "false", "False", "FALSE", "on", "On",
      "ON", "off",  "Off",  "OFF",  "null",  "Null",  "NULL"};
  return plain_bytes && std::ranges::find(kWords, text) == kWords.end();
}

void AppendText(std::string& out, std::string_view text) {
  if (IsPlain(text)) {
    out += text;
    return;
  }
  // Printable ASCII reads as it stands between single quotes, where only the quote is doubled:
  // a pattern keeps its backslashes single.
  if (std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f; })) {
    out += '\'';
    for (char c : text) {
      out += c;
      if (c == '\'') out += c;
    }
    out += '\'';
    return;
  }
  // Go's escapes (\a \b \f \n \r \t \v \xNN \uXXXX \UXXXXXXXX) are all YAML escapes, and they
  // mean the same for the valid UTF-8 that a JSON value holds.
  out += strings::Quote(text);
}

void AppendScalar(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      AppendInt(out, v.get_int64());
      break;
    case boost::json::kind::uint64:
      AppendUint(out, v.get_uint64());
      break;
    case boost::json::kind::double_: {
      // YAML 1.1 reads a number without a point as an integer, or as text ("1e+21").
      const size_t start = out.size();
      AppendFloat(out, v.get_double());
      const size_t exponent = out.find('e', start);
      if (out.find('.', start) == std::string::npos) {
        out.insert(exponent == std::string::npos ? out.size() : exponent, ".0");
      }
      break;
    }
    case boost::json::kind::string:
      AppendText(out, v.get_string());
      break;
    case boost::json::kind::object:
      out += "{}";
      break;
    case boost::json::kind::array:
      out += "[]";
      break;
  }
}

// A value that takes lines of its own: a non-empty object or array.
bool IsBlock(const boost::json::value& v) {
  return (v.is_object() && !v.get_object().empty()) || (v.is_array() && !v.get_array().empty());
}

void AppendBlock(std::string& out, const boost::json::value& v, size_t indent, bool continued);

// The value of a key or an item, after the "key:" or "-" on the current line.
void AppendChild(std::string& out, const boost::json::value& v, size_t indent, bool item) {
  if (!IsBlock(v)) {
    out += ' ';
    AppendScalar(out, v);
    out += '\n';
  } else if (item && v.is_object()) {
    // A mapping in a sequence starts on the item's line: "- name: x".
    out += ' ';
    AppendBlock(out, v, indent, true);
  } else {
    out += '\n';
    AppendBlock(out, v, indent, false);
  }
}

// A block whose lines start at column `indent`; when `continued`, the first line has begun
// already.
void AppendBlock(std::string& out, const boost::json::value& v, size_t indent, bool continued) {
  bool first = true;
  auto begin_line = [&] {
    if (!first || !continued) out.append(indent, ' ');
    first = false;
  };
  if (v.is_object()) {
    for (const auto& member : v.get_object()) {
      begin_line();
      AppendText(out, member.key());
      out += ':';
      AppendChild(out, member.value(), indent + 2, false);
    }
    return;
  }
  for (const boost::json::value& item : v.get_array()) {
    begin_line();
    out += '-';
    AppendChild(out, item, indent + 2, true);
  }
}

}  // namespace

void AppendYaml(std::string& out, const boost::json::value& value) {
  if (IsBlock(value)) {
    AppendBlock(out, value, 0, false);
  } else {
    AppendScalar(out, value);
    out += '\n';
  }
}

}  // namespace json
