/*
 * Builds the nodes behind `Error` handles and renders and searches them. The factory functions
 * each make one shared node, and a node that wraps others holds handles to them, so errors form a
 * chain, or a tree once joined. Plain text is rendered by appending into one caller-owned string
 * as the calls pass down through the causes. The detailed form takes the same route but adds
 * recorded frames where a node has them. `Is` walks the same links, comparing nodes by identity.
 * Each HasDetail override here has to agree with what its node's AppendDetailed writes.
 */
#include "platform/errors/errors.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/stacks/stacks.h"

namespace errors {
namespace {

class PlainError final : public ErrorNode {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  void AppendMessage(std::string& out) const override { out += message_; }
  void AppendDetailed(std::string& out) const override { out += message_; }
  bool HasDetail() const override { return false; }

 private:
  std::string message_;
};

class WrappedError final : public ErrorNode {
 public:
  WrappedError(Error cause, std::string_view context) : cause_(std::move(cause)) {
    text_.reserve(context.size() + 2);
    text_.append(context).append(": ");
  }
  std::string Message() const override {
    std::string out;
    AppendMessage(out);
    return out;
  }
  // The separator is already part of text_, so nested wraps only append, outermost first: "save"
  // around "write" around "disk full" adds "save: ", "write: " and "disk full" to the same buffer.
  void AppendMessage(std::string& out) const override {
    out += text_;
    cause_.AppendMessage(out);
  }
  // Context added to an error shows its plain text only, in both forms.
  void AppendDetailed(std::string& out) const override { AppendMessage(out); }
  bool HasDetail() const override { return false; }
  const Error* Cause() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

class StackError final : public ErrorNode {
 public:
  // Short texts live in the node itself: one allocation for the whole error.
  StackError(std::string_view message, stacks::CallStack stack) : stack_(std::move(stack)) {
    // A text of exactly 48 bytes still fits, since the length is kept apart and no terminator is
    // stored; 49 bytes go to long_. The bound also keeps the length within uint8_t.
    if (message.size() <= sizeof(short_)) {
      std::copy(message.begin(), message.end(), short_);
      short_size_ = static_cast<uint8_t>(message.size());
    } else {
      long_.assign(message);
    }
  }
  std::string Message() const override { return std::string(Text()); }
  void AppendMessage(std::string& out) const override { out += Text(); }
  void AppendDetailed(std::string& out) const override {
    out += Text();
    stack_.AppendDetailed(out);
  }
  // Each frame renders as at least one entry.
  bool HasDetail() const override { return !stack_.Empty(); }

 private:
  std::string_view Text() const {
    // Zero means the text is in long_. An empty message lands here too and reads the empty long_,
    // which gives the same result.
    return short_size_ != 0 ? std::string_view(short_, short_size_) : std::string_view(long_);
  }

  char short_[48];
  uint8_t short_size_ = 0;
  std::string long_;
  stacks::CallStack stack_;
};

class WithStackError final : public ErrorNode {
 public:
  WithStackError(Error cause, stacks::CallStack stack)
      : cause_(std::move(cause)), stack_(std::move(stack)) {}
  std::string Message() const override { return cause_.Message(); }
  void AppendMessage(std::string& out) const override { cause_.AppendMessage(out); }
  void AppendDetailed(std::string& out) const override {
    // Only the node has AppendDetailed, so the handle is tested before it is followed. The cause
    // writes first, which puts its own frames ahead of the ones recorded here.
    if (cause_) cause_.Node()->AppendDetailed(out);
    stack_.AppendDetailed(out);
  }
  bool HasDetail() const override { return !stack_.Empty() || cause_.HasDetail(); }
  const Error* Cause() const override { return &cause_; }

 private:
  Error cause_;
  stacks::CallStack stack_;
};

class JoinedError final : public ErrorNode {
 public:
  explicit JoinedError(std::vector<Error> errors) : errors_(std::move(errors)) {}
  std::string Message() const override {
    std::string text;
    AppendMessage(text);
    return text;
  }
  void AppendMessage(std::string& out) const override {
    // "; " follows any text written so far, as in Message().
    const size_t start = out.size();
    for (const Error& each : errors_) {
      // Comparing with the starting length, not with empty, keeps a caller's prefix from drawing a
      // separator. Joining "" and "b" gives "b", while "a", "" and "b" give "a; ; b".
      if (out.size() != start) out += "; ";
      each.AppendMessage(out);
    }
  }
  // AppendDetailed is inherited and writes the plain text, so frames recorded in the joined errors
  // do not show and false is the matching answer.
  bool HasDetail() const override { return false; }
  std::span<const Error> Causes() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

bool ErrorNode::HasDetail() const {
  std::string detailed;
  AppendDetailed(detailed);
  return detailed != Message();
}

std::string Error::Detailed() const {
  std::string out;
  if (node_) node_->AppendDetailed(out);
  return out;
}

Error New(std::string message) { return Error(std::make_shared<PlainError>(std::move(message))); }

Error Wrap(Error cause, std::string_view context) {
  return Error(std::make_shared<WrappedError>(std::move(cause), context));
}

// Out of line, so that the frame skipped is always this one.
[[gnu::noinline]] Error NewWithStack(std::string_view message, int skip, size_t max_frames) {
  // The extra one drops NewWithStack's own frame, so with `skip` 0 the chain starts at its caller.
  return Error(
      std::make_shared<StackError>(message, stacks::CallStack::Capture(skip + 1, max_frames)));
}

[[gnu::noinline]] Error WithStack(Error cause, int skip) {
  // "No error" stays "no error": a caller can pass a result through without testing it first.
  if (!cause) return cause;
  return Error(
      std::make_shared<WithStackError>(std::move(cause), stacks::CallStack::Capture(skip + 1)));
}

Error Join(std::vector<Error> errors) {
  // Absent errors go before the count is taken, so one real error among empty handles comes back
  // as its own node, with its identity and detailed form intact.
  std::erase_if(errors, [](const Error& e) { return !e; });
  if (errors.empty()) return Error();
  if (errors.size() == 1) return errors.front();
  return Error(std::make_shared<JoinedError>(std::move(errors)));
}

std::string SystemDescription(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  std::string text = strerror_r(errno_value, buf, sizeof buf);
  // A capital followed by another capital is taken for an acronym. "Permission denied" has 'e'
  // second and is lowered; "RFS specific error" has 'F' second and is kept.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

void OutOfMemory() noexcept {
  // No allocation on this path: the message is a constant, written with one call.
  static constexpr char kText[] = "out of memory\n";
  // The size leaves out the terminating NUL. The result is dropped because the process aborts
  // either way.
  ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  std::abort();
}

bool Is(const Error& err, const Error& target) {
  // An absent error matches only an absent target.
  if (!err) return !target;
  if (err == target) return true;
  // Depth first: the single cause with everything below it, then each joined error in order,
  // stopping at the first match.
  if (const Error* cause = err.Cause(); cause && Is(*cause, target)) return true;
  for (const Error& each : err.Causes()) {
    if (Is(each, target)) return true;
  }
  return false;
}

}  // namespace errors
