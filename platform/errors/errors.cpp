#include "platform/errors/errors.h"

#include <unwind.h>

#include <boost/stacktrace/frame.hpp>
#include <utility>

namespace errors {
namespace {

struct UnwindState {
  void** frames;
  int skip;
  int size;
  int capacity;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* context, void* arg) {
  auto* state = static_cast<UnwindState*>(arg);
  uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  if (state->skip > 0) {
    --state->skip;
    return _URC_NO_REASON;
  }
  // A return address points after the call; one byte back lies inside the call, which
  // resolves to the caller's line rather than the next one.
  state->frames[state->size++] = reinterpret_cast<void*>(ip - 1);
  return state->size == state->capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

class PlainError final : public ErrorNode {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrappedError final : public ErrorNode {
 public:
  WrappedError(Error cause, std::string_view context) : cause_(std::move(cause)) {
    text_.reserve(context.size() + 2);
    text_.append(context).append(": ");
  }
  std::string Message() const override { return text_ + cause_.Message(); }
  const Error* Cause() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

class StackError final : public ErrorNode {
 public:
  StackError(std::string message, CallStack stack)
      : message_(std::move(message)), stack_(stack) {}
  std::string Message() const override { return message_; }
  void AppendDetailed(std::string& out) const override {
    out += message_;
    stack_.AppendDetailed(out);
  }

 private:
  std::string message_;
  CallStack stack_;
};

class WithStackError final : public ErrorNode {
 public:
  WithStackError(Error cause, CallStack stack) : cause_(std::move(cause)), stack_(stack) {}
  std::string Message() const override { return cause_.Message(); }
  void AppendDetailed(std::string& out) const override {
    out += cause_.Detailed();
    stack_.AppendDetailed(out);
  }
  const Error* Cause() const override { return &cause_; }

 private:
  Error cause_;
  CallStack stack_;
};

class JoinedError final : public ErrorNode {
 public:
  explicit JoinedError(std::vector<Error> errors) : errors_(std::move(errors)) {}
  std::string Message() const override {
    std::string text;
    for (const Error& each : errors_) {
      if (!text.empty()) text += "; ";
      text += each.Message();
    }
    return text;
  }
  std::span<const Error> Causes() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

CallStack CallStack::Capture(int skip) {
  CallStack stack;
  // One extra frame for Capture itself.
  UnwindState state{stack.frames_.data(), skip + 1, 0, kMaxFrames};
  _Unwind_Backtrace(CollectFrame, &state);
  stack.size_ = static_cast<uint8_t>(state.size);
  return stack;
}

void CallStack::AppendDetailed(std::string& out) const {
  for (void* address : Frames()) {
    boost::stacktrace::frame frame(address);
    out += '\n';
    std::string name = frame.name();
    out += name.empty() ? std::string("unknown") : name;
    out += "\n\t";
    std::string file = frame.source_file();
    out += file.empty() ? std::string("unknown") : file;
    out += ':';
    out += std::to_string(frame.source_line());
  }
}

std::string CallStack::Render() const {
  std::string out;
  AppendDetailed(out);
  if (!out.empty()) out.erase(0, 1);
  return out;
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

Error NewWithStack(std::string message, int skip) {
  return Error(std::make_shared<StackError>(std::move(message), CallStack::Capture(skip + 1)));
}

Error WithStack(Error cause, int skip) {
  if (!cause) return cause;
  return Error(std::make_shared<WithStackError>(std::move(cause), CallStack::Capture(skip + 1)));
}

Error Join(std::vector<Error> errors) {
  std::erase_if(errors, [](const Error& e) { return !e; });
  if (errors.empty()) return Error();
  if (errors.size() == 1) return errors.front();
  return Error(std::make_shared<JoinedError>(std::move(errors)));
}

bool Is(const Error& err, const Error& target) {
  if (!err) return !target;
  if (err == target) return true;
  if (const Error* cause = err.Cause(); cause && Is(*cause, target)) return true;
  for (const Error& each : err.Causes()) {
    if (Is(each, target)) return true;
  }
  return false;
}

}  // namespace errors
