#include "pkg/logd/pretty_log_writer.h"

#include <boost/json/monotonic_resource.hpp>
#include <string>

#include "pkg/logd/internal.h"
#include "platform/bytes/bytes.h"
#include "platform/json/json.h"

namespace logd {
namespace internal {

boost::json::object* setErrorVerboseAsStacktrace(boost::json::object& map) {
  auto it = map.find("errorVerbose");
  if (it == map.end()) return nullptr;
  boost::json::value verbose = std::move(it->value());
  map.erase(it);
  map["stacktrace"] = std::move(verbose);
  return &map;
}

std::expected<std::optional<std::string>, errors::Error> removeDuplicatedStacktrace(
    std::string_view p) {
  // The decoded line lives only for this call.
  boost::json::monotonic_resource arena;
  auto decoded = decodeLine(p, &arena);
  if (!decoded) return std::unexpected(decoded.error());
  boost::json::value& value = *decoded;
  if (value.is_null()) return std::nullopt;  // an empty map
  if (!value.is_object()) {
    return std::unexpected(errors::WithStack(errors::New(std::string("cannot decode a JSON ") +
                                                         (value.is_array()    ? "array"
                                                          : value.is_string() ? "string"
                                                          : value.is_bool()   ? "boolean"
                                                                              : "number") +
                                                         " into a map")));
  }
  if (setErrorVerboseAsStacktrace(value.get_object()) == nullptr) return std::nullopt;
  std::string out;
  out.reserve(p.size());  // the rewrite is about as long as the line
  json::Writer writer(out, {json::kStandardEscapes, json::FloatForm::kStandard, false});
  json::WriteSorted(writer, value);
  if (!writer.ok()) {
    return std::unexpected(errors::WithStack(errors::New("cannot encode the log line")));
  }
  return out;
}

std::string correctLineEndings(std::string_view p) {
  // One pass gives what replacing every \n and then every \t gives: the second byte of
  // either pair is never a backslash, so each scan matches every occurrence, and a line feed
  // put in by the first replacement cannot start or end a \t pair.
  std::string out;
  out.reserve(p.size() + 1);
  size_t i = 0;
  while (true) {
    size_t at = bytes::FindFirst<bytes::Set<0, '\\'>>(p, i);
    out.append(p, i, at - i);
    if (at + 1 >= p.size()) {
      if (at < p.size()) out += '\\';
      break;
    }
    char next = p[at + 1];
    if (next == 'n' || next == 't') {
      out += next == 'n' ? '\n' : '\t';
      i = at + 2;
    } else {
      out += '\\';  // the next byte may start a pair itself
      i = at + 1;
    }
  }
  out += '\n';
  return out;
}

}  // namespace internal

logging::WriteResult prettyLogWriter::Write(std::string_view p) {
  if (!out) return {0, errors::NewWithStack("no output set on prettyLogWriter")};
  if (!internal::mayCarryErrorVerbose(p)) return out->Write(p);
  auto rewritten = internal::removeDuplicatedStacktrace(p);
  if (!rewritten || !*rewritten) return out->Write(p);
  return out->Write(internal::correctLineEndings(**rewritten));
}

std::shared_ptr<logging::ByteWriter> NewPrettyLogWriter() {
  return std::make_shared<prettyLogWriter>(logging::Stdout());
}

}  // namespace logd
