// Any text: the decoder must not crash, must find what the plain one-block-at-a-time
// reading finds, and a block it finds must survive the strict encoder and come back
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/pki/pem.h"
#include "platform/pki/pem_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto block = pki::DecodePem(text);
  auto reference = pki::internal::DecodePemReference(text);
  if (block.has_value() != reference.has_value()) std::abort();
  if (!block) return 0;
  if (block->label != reference->label || block->bytes != reference->bytes) std::abort();
  // Labels with a line break cannot be written back.
  if (block->label.find('\n') != std::string::npos) std::abort();
  // An empty body puts the END line right after the BEGIN line; with a colon in the label the
  // reader takes that END line for a header line ("name: value") and finds no end, as the
  // cluster's Go reader does. Exactly those blocks cannot come back; every other one must.
  if (block->bytes.empty() && block->label.find(':') != std::string::npos) return 0;
  auto again = pki::DecodePem(pki::EncodePem(block->label, block->bytes));
  if (!again || again->label != block->label || again->bytes != block->bytes) std::abort();
  return 0;
}
