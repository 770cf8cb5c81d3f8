// Call stacks: the return addresses of the calls that led to a point, and their functions,
// files and lines, named only when a stack is rendered.
//
// A stack is taken by libgcc's unwinder from the objects' call frame information, so frames
// of code built without frame pointers, of C library callbacks and of signal handlers are
// followed. Taking one is not async-signal-safe: a stack deeper than kInlineFrames allocates,
// and the unwinder may take locks of its own.
//
// Naming reads, when the first stack of the process is rendered, the debug information of
// the program and of every object loaded then, with their separate debug files where they are
// installed (a C library's takes tens of milliseconds). An object loaded later is named from
// its dynamic symbols only, its files and lines unknown.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace stacks {

class CallStack {
 public:
  // Frames held in the value itself; a deeper stack moves them all to the heap.
  static constexpr size_t kInlineFrames = 32;
  static constexpr size_t kAllFrames = SIZE_MAX;

  CallStack() noexcept {}
  // Only the frames in use are read or copied: a stack is taken often and rendered rarely,
  // and the whole array would cost more than taking it.
  CallStack(const CallStack& other) { *this = other; }
  CallStack& operator=(const CallStack& other);
  CallStack(CallStack&& other) noexcept { *this = std::move(other); }
  CallStack& operator=(CallStack&& other) noexcept;

  // The caller of Capture and its callers, outwards to the thread's entry or to
  // `max_frames`; `skip` drops that many more of the innermost frames, so that a factory
  // can start the stack at whoever called it.
  static CallStack Capture(int skip = 0, size_t max_frames = kAllFrames);

  // One address inside each call, innermost first.
  std::span<void* const> Frames() const { return {Data(), size_}; }
  bool Empty() const { return size_ == 0; }
  // Drops the outermost frame (the thread's entry), as log stack traces want, unless the
  // capture stopped short of it.
  void DropOutermost() {
    if (size_ > 0 && !cut_) --size_;
  }
  // The first frame lies inside `levels` always-inlined helpers of the capturing code (a
  // logging call); rendering leaves their inline frames out, so that the stack starts at the
  // function that called the helper.
  void HideInlinedHelpers(uint8_t levels) { hidden_inline_ = levels; }

  // For each frame: "\n", the function's full name, "\n\t", file path, ":" and line. A frame
  // with functions inlined into it gives one such entry each, innermost first. What cannot
  // be named reads "unknown", a line that is not known 0.
  void AppendDetailed(std::string& out) const;
  // The same without the leading line feed of the first frame.
  std::string Render() const;

 private:
  void* const* Data() const { return deep_ ? deep_.get() : inline_.data(); }
  void** Data() { return deep_ ? deep_.get() : inline_.data(); }
  void Push(void* frame);
  friend struct FrameCollector;

  size_t size_ = 0;
  size_t capacity_ = kInlineFrames;
  bool cut_ = false;  // stopped at max_frames
  uint8_t hidden_inline_ = 0;
  std::unique_ptr<void*[]> deep_;
  std::array<void*, kInlineFrames> inline_;
};

}  // namespace stacks
