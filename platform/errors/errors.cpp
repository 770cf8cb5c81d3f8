#include "platform/errors/errors.h"

#include <pthread.h>
#include <unwind.h>

#include <algorithm>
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

// Where the frame-pointer chain of a thread breaks (code without frame pointers, at the
// latest the thread's entry in the C library) and what the unwinder found beyond it.
struct ChainBreak {
  uintptr_t record = 0;  // the last good frame record; zero for an unused entry
  uintptr_t ip = 0;      // its return address
  uint8_t tail_size = 0;
  std::array<void*, CallStack::kMaxFrames> tail{};
};

// What a thread keeps for capturing its stack: its bounds, asked for once, and the last
// few chain breaks seen.
struct ThreadStack {
  bool known = false;
  uintptr_t low = 0;
  uintptr_t high = 0;  // zero when the bounds are unknown
  uint8_t next_break = 0;
  std::array<ChainBreak, 4> breaks{};
};

ThreadStack& CurrentThreadStack() {
  static thread_local constinit ThreadStack stack;
  if (!stack.known) [[unlikely]] {
    stack.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* low = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
        stack.low = reinterpret_cast<uintptr_t>(low);
        stack.high = stack.low + size;
      }
      pthread_attr_destroy(&attr);
    }
  }
  return stack;
}

class PlainError final : public ErrorNode {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  void AppendMessage(std::string& out) const override { out += message_; }
  void AppendDetailed(std::string& out) const override { out += message_; }
  bool DetailIsMessage() const override { return true; }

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
  void AppendMessage(std::string& out) const override {
    out += text_;
    cause_.AppendMessage(out);
  }
  // Context added to an error shows its plain text only, in both forms.
  void AppendDetailed(std::string& out) const override { AppendMessage(out); }
  bool DetailIsMessage() const override { return true; }
  const Error* Cause() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

class StackError final : public ErrorNode {
 public:
  StackError(std::string message, CallStack stack) : long_(std::move(message)), stack_(stack) {}
  // Short texts live in the node itself: one allocation for the whole error.
  StackError(std::string_view message, CallStack stack) : stack_(stack) {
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

 private:
  std::string_view Text() const {
    return short_size_ != 0 ? std::string_view(short_, short_size_) : std::string_view(long_);
  }

  char short_[48];
  uint8_t short_size_ = 0;
  std::string long_;
  CallStack stack_;
};

class WithStackError final : public ErrorNode {
 public:
  WithStackError(Error cause, CallStack stack) : cause_(std::move(cause)), stack_(stack) {}
  std::string Message() const override { return cause_.Message(); }
  void AppendMessage(std::string& out) const override { cause_.AppendMessage(out); }
  void AppendDetailed(std::string& out) const override {
    if (cause_) cause_.Node()->AppendDetailed(out);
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
    AppendMessage(text);
    return text;
  }
  void AppendMessage(std::string& out) const override {
    // "; " follows any text written so far, as in Message().
    const size_t start = out.size();
    for (const Error& each : errors_) {
      if (out.size() != start) out += "; ";
      each.AppendMessage(out);
    }
  }
  bool DetailIsMessage() const override { return true; }
  std::span<const Error> Causes() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

// Walks the chain of saved frame pointers (the tree is built with frame pointers): about
// a nanosecond a frame, where the unwinder takes a hundred or more. The walk only reads
// inside the thread's own stack, above the current frame and strictly outwards, so a
// broken chain ends it instead of faulting; what lies beyond a break is taken from the
// unwinder once and then reused while the same frame sits at the same place.
__attribute__((no_sanitize("address"))) CallStack CallStack::Capture(int skip) {
  CallStack stack;
  ThreadStack& thread = CurrentThreadStack();
  // A frame record is two words: the caller's frame pointer and the return address.
  auto in_stack = [&thread](uintptr_t record) {
    return record % alignof(uintptr_t) == 0 && record >= thread.low &&
           record <= thread.high - 2 * sizeof(uintptr_t);
  };
  int size = 0;
  // The last frame record of the chain and its return address, where the chain breaks.
  uintptr_t break_record = 0;
  uintptr_t break_ip = 0;
  auto record = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (thread.high != 0 && in_stack(record)) {
    for (int to_skip = skip;;) {
      const auto* frame = reinterpret_cast<const uintptr_t*>(record);
      uintptr_t next = frame[0];
      uintptr_t ip = frame[1];
      if (ip == 0) break;
      if (to_skip > 0) {
        --to_skip;
      } else {
        // A return address points after the call; one byte back lies inside the call,
        // which resolves to the caller's line rather than the next one.
        stack.frames_[size++] = reinterpret_cast<void*>(ip - 1);
        if (size == kMaxFrames) {
          stack.size_ = kMaxFrames;
          return stack;
        }
      }
      // Code without frame pointers leaves anything in the register, a null included:
      // only an outward step inside the stack continues the chain.
      if (next <= record || !in_stack(next)) {
        if (to_skip == 0) {
          break_record = record;
          break_ip = ip;
        }
        break;
      }
      record = next;
    }
  }
  if (break_record != 0) {
    for (const ChainBreak& known : thread.breaks) {
      if (known.record == break_record && known.ip == break_ip) {
        int tail = std::min<int>(known.tail_size, kMaxFrames - size);
        std::copy_n(known.tail.begin(), tail, stack.frames_.begin() + size);
        stack.size_ = static_cast<uint8_t>(size + tail);
        return stack;
      }
    }
  }

  stack.size_ = static_cast<uint8_t>(size);
  CallStack walked = stack;
  UnwindState state{stack.frames_.data(), skip + 1, 0, kMaxFrames};
  _Unwind_Backtrace(CollectFrame, &state);
  stack.size_ = static_cast<uint8_t>(state.size);
  // Keep what lies beyond the break when the unwinder agrees with the walk up to it and
  // reached the end of the stack. While the frame at the break stays where it is, the
  // frames outside it stay the same.
  if (break_record != 0 && state.size >= size && state.size < kMaxFrames &&
      std::equal(walked.frames_.begin(), walked.frames_.begin() + size, stack.frames_.begin())) {
    ChainBreak& entry = thread.breaks[thread.next_break];
    thread.next_break = static_cast<uint8_t>((thread.next_break + 1) % thread.breaks.size());
    entry.record = break_record;
    entry.ip = break_ip;
    entry.tail_size = static_cast<uint8_t>(state.size - size);
    std::copy_n(stack.frames_.begin() + size, entry.tail_size, entry.tail.begin());
  }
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

Error NewWithStackText(std::string_view message, int skip) {
  return Error(std::make_shared<StackError>(message, CallStack::Capture(skip + 1)));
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
