#include "platform/k8s/codec.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <limits>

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

// Raw fields (fieldsV1) nest deeper than Boost's default of 32 allows.
boost::json::parse_options ParseOptions() {
  boost::json::parse_options options;
  options.max_depth = 1000;
  return options;
}

}  // namespace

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
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, ParseOptions());
  if (ec) return std::unexpected(errors::New("invalid JSON: " + ec.message()));
  return value;
}

errors::Error ParseAndRead(std::string_view text,
                           const std::function<errors::Error(const boost::json::value&)>& read) {
  // The parsed tree lives only while it is read: one arena per call, starting on the stack,
  // and a parser per thread whose work buffers are kept between calls.
  alignas(std::max_align_t) unsigned char arena[16384];
  boost::json::monotonic_resource resource(arena, sizeof(arena));
  thread_local boost::json::parser parser(boost::json::storage_ptr(), ParseOptions());
  boost::system::error_code ec;
  parser.reset(&resource);
  parser.write(text.data(), text.size(), ec);
  if (ec) {
    parser.reset();
    return errors::New("invalid JSON: " + ec.message());
  }
  boost::json::value value = parser.release();
  return read(value);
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
  auto parsed = chronos::Time::ParseRFC3339(std::string_view(s->data(), s->size()));
  if (!parsed) return FieldError(path, parsed.error());
  // Written back in UTC, the year must stay within four digits.
  int year = parsed->UTC().ToCivil().year;
  if (year < 1 || year > 9999) {
    return FieldError(path, "time " + std::string(s->data(), s->size()) +
                                " is out of range: its UTC year must be within 1 to 9999");
  }
  out = *parsed;
  return {};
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
  w.String(value.UTC().TruncateToSecond().FormatRFC3339());
}

void WriteValue(json::Writer& w, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      w.Null();
      return;
    case boost::json::kind::bool_:
      w.Bool(value.get_bool());
      return;
    case boost::json::kind::int64:
      w.Int(value.get_int64());
      return;
    case boost::json::kind::uint64:
      w.Uint(value.get_uint64());
      return;
    case boost::json::kind::double_:
      w.Double(value.get_double());
      return;
    case boost::json::kind::string: {
      const auto& s = value.get_string();
      w.String(std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array:
      w.BeginArray();
      for (const auto& item : value.get_array()) WriteValue(w, item);
      w.EndArray();
      return;
    case boost::json::kind::object:
      w.BeginObject();
      for (const auto& member : value.get_object()) {
        w.Key(member.key());
        WriteValue(w, member.value());
      }
      w.EndObject();
      return;
  }
}

}  // namespace k8s::codec
