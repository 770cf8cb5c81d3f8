// The call-frame record reader on any bytes: a common entry and a function's entry, split
// where the first two bytes say, read for the address the next four bytes give. It must end
// on every input without reading outside the records, and a rule it gives is one the frame
// walk can apply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/stacks/frame_walk_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  uint16_t split;
  uint32_t pc;
  std::memcpy(&split, data, sizeof split);
  std::memcpy(&pc, data + 2, sizeof pc);
  std::span<const uint8_t> records(data + 6, size - 6);
  if (split > records.size()) return 0;
  // Where the records would lie in memory, for their address-relative fields.
  constexpr uintptr_t kBase = 0x10000;
  auto rule = stacks::internal::RuleAt(records.first(split), kBase, records.subspan(split),
                                       kBase + split, pc);
  if (rule && rule->return_address == stacks::internal::FrameRule::Saved::kSame) abort();
  return 0;
}
