// Error values: a message, an optional cause that stays reachable, and optionally the
// chain of calls where the error was made (platform/stacks). An `Error` is a cheap shared
// handle to an immutable node; a default-constructed one means "no error".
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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace errors {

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
  // True when the detailed form says more than the plain text. The default builds both forms
  // and compares them; an error that records a call stack answers without naming its frames.
  virtual bool HasDetail() const;
  // The wrapped cause, if any.
  virtual const Error* Cause() const { return nullptr; }
  // The errors that a combined error holds; empty for every other error.
  virtual std::span<const Error> Causes() const { return {}; }
};

class [[nodiscard]] Error {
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
  bool HasDetail() const { return node_ && node_->HasDetail(); }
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
// An error that records the chain of calls, starting with the function that called
// NewWithStack (leaving out `skip` more frames) and at most `max_frames` deep. Its plain text
// is the message alone.
Error NewWithStack(std::string_view message, int skip = 0, size_t max_frames = SIZE_MAX);
// Records the chain of calls on top of an existing error: same plain text, the cause's
// detailed form followed by the new frames.
Error WithStack(Error cause, int skip = 0);
// Several errors as one: the messages joined by "; ". A single error is returned as is;
// absent errors are left out, and none at all gives no error.
Error Join(std::vector<Error> errors);

// The system's description of an errno value, starting in lower case as error texts do
// ("permission denied", "no space left on device"); a leading acronym ("RFS specific error")
// keeps its capitals.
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
