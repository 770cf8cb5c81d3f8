// A walk of the call frames that reads the objects' call frame information (.eh_frame) itself,
// for the common case only: frames whose caller's stack address and frame pointer follow
// from the stack pointer or the frame pointer by a fixed offset, as compilers describe every
// function they make. Anything else (a signal frame, a rule written as an expression, a
// table of an unusual form, an address outside every object) ends the walk unfinished, and
// the caller takes the stack from libgcc's unwinder, which is the reference this walk must
// equal wherever it finishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/stacks/stacks.h"

namespace stacks::internal {

// How to find the caller's registers at one address of a function.
struct FrameRule {
  enum class Saved : uint8_t { kSame, kAt, kUndefined };
  // The canonical frame address: the stack pointer before the call, from the stack pointer
  // (false) or the frame pointer (true) plus an offset.
  bool cfa_from_frame_pointer = false;
  // The return address; undefined in the outermost frame.
  Saved return_address = Saved::kUndefined;
  Saved frame_pointer = Saved::kSame;
  int32_t cfa_offset = 0;
  int32_t return_address_offset = 0;  // from the canonical frame address
  int32_t frame_pointer_offset = 0;
};

// The rule at `pc` from a common information entry and a frame description entry, each
// starting at its length field and placed in memory at `cie_address` and `fde_address` (for
// their address-relative fields). Nothing when the records are malformed, `pc` lies outside
// the entry's range or they use anything the walk does not follow.
std::optional<FrameRule> RuleAt(std::span<const uint8_t> cie, uintptr_t cie_address,
                                std::span<const uint8_t> fde, uintptr_t fde_address, uintptr_t pc);

// How a walk ended.
enum class WalkEnd : uint8_t {
  kOutermost,    // after the outermost frame, whose return address is undefined
  kStopped,      // the visitor asked to stop
  kUnsupported,  // at a frame the walk does not follow; what was visited is to be discarded
};

// Calls visit(context, address) for each frame, innermost first, starting with the caller of
// WalkFrames, with an address inside the call as libgcc's unwinder reports it (the return
// address less one), until `visit` returns false or the walk ends.
WalkEnd WalkFrames(bool (*visit)(void* context, uintptr_t address), void* context);

// The stack CallStack::Capture takes, from libgcc's unwinder alone: the reference.
CallStack CaptureThroughUnwinder(int skip = 0, size_t max_frames = CallStack::kAllFrames);

}  // namespace stacks::internal
