// Error values: a message, an optional cause that stays reachable, and optionally the
// chain of calls where the error was made. An `Error` is a cheap shared handle to an
// immutable node; a default-constructed one means "no error".
//
// The convention of the whole tree: an operation that yields a value returns
// `std::expected<T, errors::Error>`, one that does not returns an `errors::Error` that is
// empty when all went well. Nothing throws across a module boundary.
//
// Running out of memory is not an error value: it ends the process, as the standard
// library's allocation failure does (std::bad_alloc, uncaught, terminates). Code that
// allocates through a C library (OpenSSL, mmap) hands its null results to CheckAlloc or
// calls OutOfMemory, which print "out of memory" on standard error and abort.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace errors {

// Return addresses of the calls that led to the point of capture. Capturing is cheap;
// names, files and lines are resolved only when the stack is rendered.
class CallStack {
 public:
  // Frames held in the value itself; a deeper stack moves them all to the heap.
  static constexpr size_t kInlineFrames = 32;
  static constexpr size_t kAllFrames = SIZE_MAX;

  CallStack() noexcept {}
  // Only the frames in use are ever read or copied: an error is made often and rendered
  // rarely, and the whole array would cost more than the capture itself.
  CallStack(const CallStack& other) { *this = other; }
  CallStack& operator=(const CallStack& other);
  CallStack(CallStack&& other) noexcept { *this = std::move(other); }
  CallStack& operator=(CallStack&& other) noexcept;

  // Captures the caller of Capture and its callers, outwards to the thread's entry or to
  // `max_frames`; `skip` drops that many more of the innermost frames, so a factory can
  // start the stack at whoever called it.
  [[gnu::noinline]] static CallStack Capture(int skip = 0, size_t max_frames = kAllFrames);

  std::span<void* const> Frames() const { return {Data(), size_}; }
  bool Empty() const { return size_ == 0; }
  // Drops the outermost frame (the thread's entry), as log stack traces want, unless the
  // capture stopped short of it.
  void DropOutermost() {
    if (size_ > 0 && !cut_) --size_;
  }
  // The first frame lies inside `levels` always-inlined helpers of the capturing code (a
  // logging or error-making call); rendering leaves their inline frames out, so the stack
  // starts at the function that called the helper.
  void HideInlinedHelpers(uint8_t levels) { hidden_inline_ = levels; }

  // For each frame: "\n", the function's full name, "\n\t", file path, ":" and line. A
  // frame with functions inlined into it gives one such entry each, innermost first.
  void AppendDetailed(std::string& out) const;
  // The same without the leading line feed of the first frame.
  std::string Render() const;

 private:
  void* const* Data() const { return deep_ ? deep_.get() : inline_.data(); }
  void** Data() { return deep_ ? deep_.get() : inline_.data(); }
  // Room for `needed` frames; moves the frames to the heap past the inline ones.
  void Grow(size_t needed);
  void Push(void* frame) {
    if (size_ == capacity_) Grow(size_ + 1);
    Data()[size_++] = frame;
  }
  void Append(void* const* frames, size_t count) {
    if (size_ + count > capacity_) Grow(size_ + count);
    std::copy_n(frames, count, Data() + size_);
    size_ += count;
  }
  friend struct FrameCollector;

  size_t size_ = 0;
  size_t capacity_ = kInlineFrames;
  bool cut_ = false;  // stopped at max_frames
  uint8_t hidden_inline_ = 0;
  std::unique_ptr<void*[]> deep_;
  std::array<void*, kInlineFrames> inline_;
};

class Error;

// One immutable error. Subclass it for an error kind that callers can look for with As.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The plain text of the error, causes included ("context: cause").
  virtual std::string Message() const = 0;
  // Appends the plain text; encoders use it to skip the temporary string of Message().
  virtual void AppendMessage(std::string& out) const { out += Message(); }
  // The detailed form; the plain text unless the error records more.
  virtual void AppendDetailed(std::string& out) const { AppendMessage(out); }
  // True when the detailed form is known to be the plain text, so that a caller comparing
  // the two need not build it. False means "not known", never "different".
  virtual bool DetailIsMessage() const { return false; }
  // The wrapped cause, if any.
  virtual const Error* Cause() const { return nullptr; }
  // The errors that a combined error holds; empty for every other error.
  virtual std::span<const Error> Causes() const { return {}; }
};

class Error {
 public:
  Error() noexcept = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) noexcept : node_(std::move(node)) {}

  explicit operator bool() const noexcept { return node_ != nullptr; }
  const ErrorNode* Node() const noexcept { return node_.get(); }

  // Plain text; empty for "no error".
  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  // Appends the plain text; nothing for "no error".
  void AppendMessage(std::string& out) const {
    if (node_) node_->AppendMessage(out);
  }
  // Detailed form (message plus call stack where one was recorded).
  std::string Detailed() const;
  // True when the detailed form says more than the message.
  bool HasDetail() const { return Detailed() != Message(); }
  const Error* Cause() const noexcept { return node_ ? node_->Cause() : nullptr; }
  std::span<const Error> Causes() const noexcept {
    return node_ ? node_->Causes() : std::span<const Error>{};
  }

  // Identity: two handles are the same error when they share the node.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A plain error with a fixed message.
Error New(std::string message);
// "context: cause", keeping the cause reachable.
Error Wrap(Error cause, std::string_view context);
// An error that records the chain of calls, starting with the caller of NewWithStack
// (skipping `skip` more frames). Its plain text is the message alone.
[[gnu::noinline]] Error NewWithStack(std::string message, int skip = 0);
namespace internal {
// The overload below: a text the node copies into itself (one allocation for the whole
// error), and a stack that leaves out the overload's own inline frame.
[[gnu::noinline]] Error NewWithStackInlined(std::string_view message, int skip, size_t max_frames);
}  // namespace internal
// Fixed messages ("failed to parse URL") take the single-allocation path. Inlined into the
// caller, so that the stack still begins there; the empty statement after the call keeps
// the caller from leaving through a tail call, which would take its frame off the stack.
// `max_frames` bounds the chain for errors whose depth is fixed.
template <size_t N>
[[gnu::always_inline]] inline Error NewWithStack(const char (&message)[N], int skip = 0,
                                                 size_t max_frames = CallStack::kAllFrames) {
  Error err = internal::NewWithStackInlined(
      std::string_view(message, std::char_traits<char>::length(message)), skip, max_frames);
  asm volatile("" ::: "memory");
  return err;
}
// Records the chain of calls on top of an existing error: same plain text, the cause's
// detailed form followed by the new frames.
[[gnu::noinline]] Error WithStack(Error cause, int skip = 0);
// Several errors as one: the messages joined by "; ". A single error is returned as is;
// absent errors are left out, and none at all gives no error.
Error Join(std::vector<Error> errors);

// The system's description of an errno value, starting in lower case as error texts do
// ("permission denied", "no space left on device"). Words that are all capitals ("I/O") keep
// their case.
std::string SystemDescription(int errno_value);

// Ends the process after an allocation failure (see the top of this file).
[[noreturn]] void OutOfMemory() noexcept;
// Returns `ptr`, or ends the process when it is null.
template <typename T>
T* CheckAlloc(T* ptr) noexcept {
  if (ptr == nullptr) [[unlikely]]
    OutOfMemory();
  return ptr;
}
// For C calls that report an allocation failure as false (or a status other than one).
inline void CheckAlloc(bool ok) noexcept {
  if (!ok) [[unlikely]]
    OutOfMemory();
}

// Whether `target` is `err` or in its chain of causes (combined errors included).
bool Is(const Error& err, const Error& target);

// The first node in the chain of `err` that is of kind T, or null.
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* hit = dynamic_cast<const T*>(err.Node())) return hit;
  if (const Error* cause = err.Cause()) {
    if (auto* hit = As<T>(*cause)) return hit;
  }
  for (const Error& each : err.Causes()) {
    if (auto* hit = As<T>(each)) return hit;
  }
  return nullptr;
}

}  // namespace errors
