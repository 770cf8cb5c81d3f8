// Resource decoding from arbitrary bytes: no crash, text that Boost.JSON's own tree parser refuses
// is refused with that parser's reason and the byte where it stopped, and whatever decodes writes
// out and reads back. The first write may drop what JSON cannot carry (an empty list and an absent
// one look the same, times lose their fraction, a binary amount that is no multiple of 1024 comes
// out as a plain number); from the second write on, text and value must be a fixed point, raw
// fields included, as they keep their text.
#include <boost/json/parser.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace {

// The end of the message for text that is no JSON, or nothing when the tree parser takes it.
std::string SyntaxError(std::string_view input) {
  boost::json::parse_options options;
  options.max_depth = k8s::codec::kMaxDepth;  // as the reader allows, for raw fields
  boost::json::parser parser({}, options);
  boost::system::error_code ec;
  const size_t read = parser.write(input.data(), input.size(), ec);
  if (!ec) return {};
  return "invalid JSON at byte " + std::to_string(read) + ": " + ec.message();
}

template <typename T>
void RoundTrip(std::string_view input, const std::string& syntax_error) {
  auto first = k8s::codec::Decode<T>(input);
  if (!syntax_error.empty() && (first || !first.error().Message().ends_with(syntax_error))) {
    std::abort();
  }
  if (!first) return;
  auto second = k8s::codec::Decode<T>(k8s::codec::Encode(*first));
  if (!second) std::abort();
  const std::string text = k8s::codec::Encode(*second);
  auto third = k8s::codec::Decode<T>(text);
  if (!third) std::abort();
  if (!(*third == *second) || k8s::codec::Encode(*third) != text) std::abort();
  // A deep copy is equal and writes the same.
  auto copy = second->DeepCopy();
  if (!(*copy == *second) || k8s::codec::Encode(*copy) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string syntax_error = SyntaxError(input);
  RoundTrip<vadidoda::VadiDoda>(input, syntax_error);
  RoundTrip<vadidoda::VadiDodaList>(input, syntax_error);
  return 0;
}
