// The output-exact JSON writer: whatever value the decoder reads from the input, writing it
// with sorted keys and reading that back gives the same value, and writing again gives the
// same bytes. Both escape sets and both float forms that readers parse are exercised.
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/logd/internal.h"
#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the writer options; the rest is the document.
  const uint8_t mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  json::WriterOptions options;
  options.escapes = (mode & 1) ? json::kStandardEscapes : json::kMinimalEscapes;
  options.floats = (mode & 2) ? json::FloatForm::kStandard : json::FloatForm::kPlain;
  options.spaced = (mode & 4) != 0;

  boost::json::monotonic_resource arena;
  auto value = logd::internal::decodeLine(input, &arena);
  if (!value) return 0;

  std::string first;
  json::Writer writer(first, options);
  json::WriteSorted(writer, *value);
  if (!writer.ok()) abort();  // decoded numbers are always finite

  auto again = logd::internal::decodeLine(first, &arena);
  if (!again) abort();
  // Objects compare without regard to order; repeated keys were resolved by the decoder.
  if (*again != *value) abort();

  std::string second;
  json::Writer rewriter(second, options);
  json::WriteSorted(rewriter, *again);
  if (second != first) abort();

  // The general-purpose parser reads the written text too, as deep as the decoder reads.
  boost::json::parse_options deep;
  deep.max_depth = logd::internal::kDecodeMaxDepth;
  boost::system::error_code ec;
  boost::json::parse(first, ec, {}, deep);
  if (ec) abort();
  return 0;
}
