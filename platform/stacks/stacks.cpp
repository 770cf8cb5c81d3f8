#include "platform/stacks/stacks.h"

#include <unwind.h>

#include <algorithm>
#include <utility>

namespace stacks {

// Fills a stack, one frame at a time, from libgcc's unwinder.
struct FrameCollector {
  CallStack* stack;
  int skip;
  size_t max_frames;

  // False once the stack is full.
  bool Take(uintptr_t address) {
    if (skip > 0) {
      --skip;
      return true;
    }
    if (stack->size_ == max_frames) {
      stack->cut_ = true;
      return false;
    }
    stack->Push(reinterpret_cast<void*>(address));
    return true;
  }

  static _Unwind_Reason_Code Collect(struct _Unwind_Context* context, void* arg) {
    int exact = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &exact);
    if (ip == 0) return _URC_END_OF_STACK;
    // A return address points after the call; one byte back lies inside it, which names the
    // caller's line rather than the next one. A frame interrupted by a signal has the
    // address of the instruction itself.
    return static_cast<FrameCollector*>(arg)->Take(exact ? ip : ip - 1) ? _URC_NO_REASON
                                                                        : _URC_END_OF_STACK;
  }
};

CallStack& CallStack::operator=(const CallStack& other) {
  if (this == &other) return *this;
  if (other.size_ > capacity_) {
    deep_ = std::make_unique<void*[]>(other.size_);
    capacity_ = other.size_;
  }
  std::copy_n(other.Data(), other.size_, Data());
  size_ = other.size_;
  cut_ = other.cut_;
  hidden_inline_ = other.hidden_inline_;
  return *this;
}

CallStack& CallStack::operator=(CallStack&& other) noexcept {
  if (this == &other) return *this;
  if (other.deep_) {
    deep_ = std::move(other.deep_);
    capacity_ = other.capacity_;
  } else {
    deep_.reset();
    capacity_ = kInlineFrames;
    std::copy_n(other.inline_.begin(), other.size_, inline_.begin());
  }
  size_ = other.size_;
  cut_ = other.cut_;
  hidden_inline_ = other.hidden_inline_;
  other.size_ = 0;
  other.capacity_ = kInlineFrames;
  return *this;
}

void CallStack::Push(void* frame) {
  if (size_ == capacity_) {
    auto frames = std::make_unique<void*[]>(capacity_ * 2);
    std::copy_n(Data(), size_, frames.get());
    deep_ = std::move(frames);
    capacity_ *= 2;
  }
  Data()[size_++] = frame;
}

// Kept out of line: the unwinder starts in this function, which the count skips. The
// collector lives in this frame, so the call cannot be a tail call that would take it away.
[[gnu::noinline]] CallStack CallStack::Capture(int skip, size_t max_frames) {
  CallStack stack;
  FrameCollector collector{&stack, skip + 1, max_frames};
  _Unwind_Backtrace(FrameCollector::Collect, &collector);
  return stack;
}

}  // namespace stacks
