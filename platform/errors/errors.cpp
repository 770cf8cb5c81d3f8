#include "platform/errors/errors.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <pthread.h>
#include <unwind.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace errors {

// Fills a stack from the unwinder. From frame `watch_from` outwards it also notes where on
// the stack it read each return address, so that a capture can later tell whether those
// frames are still the ones there.
struct FrameCollector {
  static constexpr size_t kWatched = 17;
  CallStack* stack;
  int skip;
  size_t max_frames;
  size_t watch_from;
  size_t watched = 0;
  bool overflow = false;
  std::array<uintptr_t, kWatched> slots{};

  static _Unwind_Reason_Code Collect(struct _Unwind_Context* context, void* arg) {
    auto* self = static_cast<FrameCollector*>(arg);
    uintptr_t ip = _Unwind_GetIP(context);
    if (self->skip > 0 && ip != 0) {
      --self->skip;
      return _URC_NO_REASON;
    }
    if (self->skip == 0 && self->stack->size_ >= self->watch_from) {
      // The unwinder read this frame's return address (or the null that ends the stack)
      // from the word below the callee's canonical frame address.
      if (self->watched == kWatched) {
        self->overflow = true;
      } else {
        self->slots[self->watched++] = _Unwind_GetCFA(context) - sizeof(uintptr_t);
      }
    }
    if (ip == 0) return _URC_END_OF_STACK;
    if (self->stack->size_ == self->max_frames) {
      self->stack->cut_ = true;
      return _URC_END_OF_STACK;
    }
    // A return address points after the call; one byte back lies inside the call, which
    // resolves to the caller's line rather than the next one.
    self->stack->Push(reinterpret_cast<void*>(ip - 1));
    return _URC_NO_REASON;
  }
};

namespace {

// Where the frame-pointer chain of a thread breaks (code without frame pointers, at the
// latest the thread's entry in the C library) and what the unwinder found beyond it.
// Different call paths can break at the same place with the same return address, so the
// entry also keeps where on the stack the unwinder found each return address beyond the
// break. The frames are reused only while every one of those words still holds the same
// return address: frames of fixed size put each caller's return address at a place fixed
// by the frames inside it, so another outer path changes at least the first word where it
// departs.
struct ChainBreak {
  static constexpr size_t kTailFrames = FrameCollector::kWatched - 1;
  uintptr_t record = 0;  // the last good frame record; zero for an unused entry
  uintptr_t ip = 0;      // its return address
  uint8_t tail_size = 0;
  uint8_t watched = 0;
  std::array<void*, kTailFrames> tail{};
  std::array<uintptr_t, FrameCollector::kWatched> slots{};
  std::array<uintptr_t, FrameCollector::kWatched> words{};
};

// What a thread keeps for capturing its stack: its bounds, asked for once, and the last
// few chain breaks seen. Plain data, so a thread's exit has nothing to free.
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

// Stack memory is read through volatile loads, outside the sanitizer's view: other frames'
// memory may be poisoned for it.
__attribute__((no_sanitize("address"))) uintptr_t StackWord(uintptr_t at) {
  return *reinterpret_cast<const volatile uintptr_t*>(at);
}

__attribute__((no_sanitize("address"))) bool StillInPlace(const ChainBreak& known) {
  for (size_t i = 0; i < known.watched; ++i) {
    if (StackWord(known.slots[i]) != known.words[i]) {
      return false;
    }
  }
  return true;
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
  StackError(std::string message, CallStack stack)
      : long_(std::move(message)), stack_(std::move(stack)) {}
  // Short texts live in the node itself: one allocation for the whole error.
  StackError(std::string_view message, CallStack stack) : stack_(std::move(stack)) {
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
  WithStackError(Error cause, CallStack stack)
      : cause_(std::move(cause)), stack_(std::move(stack)) {}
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

CallStack& CallStack::operator=(const CallStack& other) {
  if (this == &other) return *this;
  size_ = 0;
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

void CallStack::Grow(size_t needed) {
  size_t capacity = std::max(capacity_ * 2, needed);
  auto frames = std::make_unique<void*[]>(capacity);
  std::copy_n(Data(), size_, frames.get());
  deep_ = std::move(frames);
  capacity_ = capacity;
}

// Walks the chain of saved frame pointers (the tree is built with frame pointers): about
// a nanosecond a frame, where the unwinder takes a hundred or more. The walk only reads
// inside the thread's own stack, above the current frame and strictly outwards, so a
// broken chain ends it instead of faulting; what lies beyond a break is taken from the
// unwinder once and then reused while the return addresses it found there stay in place.
__attribute__((no_sanitize("address"))) CallStack CallStack::Capture(int skip, size_t max_frames) {
  CallStack stack;
  ThreadStack& thread = CurrentThreadStack();
  // A frame record is two words: the caller's frame pointer and the return address.
  auto in_stack = [&thread](uintptr_t record) {
    return record % alignof(uintptr_t) == 0 && record >= thread.low &&
           record <= thread.high - 2 * sizeof(uintptr_t);
  };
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
        if (stack.size_ == max_frames) {
          stack.cut_ = true;
          return stack;
        }
        // One byte back from the return address lies inside the call (see Collect).
        stack.Push(reinterpret_cast<void*>(ip - 1));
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
      if (known.record == break_record && known.ip == break_ip && StillInPlace(known)) {
        size_t room = max_frames - stack.size_;
        stack.cut_ = known.tail_size > room;
        stack.Append(known.tail.data(), std::min<size_t>(known.tail_size, room));
        return stack;
      }
    }
  }

  CallStack unwound;
  const size_t walked = stack.size_;
  FrameCollector collector{&unwound, skip + 1, max_frames, walked};
  _Unwind_Backtrace(FrameCollector::Collect, &collector);
  // Keep what lies beyond the break when the unwinder agrees with the walk up to it, reached
  // the end of the stack, and found every return address beyond it inside this stack.
  bool keep = break_record != 0 && !unwound.cut_ && !collector.overflow &&
              unwound.size_ >= walked && unwound.size_ - walked <= ChainBreak::kTailFrames &&
              collector.watched >= unwound.size_ - walked &&
              std::equal(stack.Data(), stack.Data() + walked, unwound.Data());
  size_t watched = keep ? unwound.size_ - walked : 0;
  for (size_t i = 0; keep && i <= watched && i < collector.watched; ++i) {
    const uintptr_t slot = collector.slots[i];
    keep = slot % alignof(uintptr_t) == 0 && slot > break_record &&
           slot <= thread.high - sizeof(uintptr_t);
    if (!keep) break;
    // Each word holds the return address found there. Past the last frame the stack ends
    // either by a null return address, which is watched too, or by the call frame
    // information of the last frame's code, which its address fixes.
    if (i == watched) {
      if (StackWord(slot) == 0) ++watched;
    } else {
      keep = StackWord(slot) == reinterpret_cast<uintptr_t>(unwound.Data()[walked + i]) + 1;
    }
  }
  if (keep) {
    ChainBreak& entry = thread.breaks[thread.next_break];
    thread.next_break = static_cast<uint8_t>((thread.next_break + 1) % thread.breaks.size());
    entry.record = break_record;
    entry.ip = break_ip;
    entry.tail_size = static_cast<uint8_t>(unwound.size_ - walked);
    std::copy_n(unwound.Data() + walked, entry.tail_size, entry.tail.begin());
    entry.watched = static_cast<uint8_t>(watched);
    for (size_t i = 0; i < watched; ++i) {
      entry.slots[i] = collector.slots[i];
      entry.words[i] = StackWord(collector.slots[i]);
    }
  }
  stack = std::move(unwound);
  return stack;
}

namespace {

void IgnoreSymbolizerError(void*, const char*, int) {}

int IgnoreSourceFrame(void*, uintptr_t, const char*, int, const char*) { return 0; }

// One symbolizer for the whole process, made for use from any thread: the debug
// information is read once, and stays for the process's life.
backtrace_state* Symbolizer() {
  static backtrace_state* const state = [] {
    backtrace_state* made =
        backtrace_create_state(nullptr, /*threaded=*/1, IgnoreSymbolizerError, nullptr);
    // Read the debug information now, under the guard of this initialisation, rather than
    // in every thread that races to its first lookup.
    if (made != nullptr) {
      backtrace_pcinfo(made, reinterpret_cast<uintptr_t>(&IgnoreSourceFrame), IgnoreSourceFrame,
                       IgnoreSymbolizerError, nullptr);
    }
    return made;
  }();
  return state;
}

// A function at one address: an inlined call gives one each, innermost first.
struct SourceFrame {
  const char* function;
  const char* file;
  int line;
};

int AddSourceFrame(void* data, uintptr_t, const char* file, int line, const char* function) {
  static_cast<std::vector<SourceFrame>*>(data)->push_back({function, file, line});
  return 0;
}

void AddSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
  if (symbol != nullptr) *static_cast<const char**>(data) = symbol;
}

void AppendFunctionName(std::string& out, const char* name) {
  if (name == nullptr || *name == '\0') {
    out += "unknown";
    return;
  }
  int status = -1;
  char* readable = name[0] == '_' && name[1] == 'Z'
                       ? abi::__cxa_demangle(name, nullptr, nullptr, &status)
                       : nullptr;
  out += status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
}

// Held for each lookup. The symbolizer's own synchronisation of its lazily read tables is
// made of atomic operations that a thread sanitizer does not see; with the lock, lookups
// are ordered in a way it does see. A lookup is short next to the rest of rendering.
std::mutex& SymbolizerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void CallStack::AppendDetailed(std::string& out) const {
  backtrace_state* state = Symbolizer();
  std::vector<SourceFrame> found;
  bool first = true;
  for (void* address : Frames()) {
    found.clear();
    const auto pc = reinterpret_cast<uintptr_t>(address);
    if (state != nullptr) {
      std::lock_guard<std::mutex> hold(SymbolizerLock());
      backtrace_pcinfo(state, pc, AddSourceFrame, IgnoreSymbolizerError, &found);
      if (found.empty()) found.push_back({nullptr, nullptr, 0});
      // The symbol table names the function itself in full, also without debug
      // information, where the debug information may give a member function's bare name.
      backtrace_syminfo(state, pc, AddSymbol, IgnoreSymbolizerError, &found.back().function);
    } else {
      found.push_back({nullptr, nullptr, 0});
    }
    size_t from = 0;
    if (first) from = std::min<size_t>(hidden_inline_, found.size() - 1);
    first = false;
    for (size_t i = from; i < found.size(); ++i) {
      out += '\n';
      AppendFunctionName(out, found[i].function);
      out += "\n\t";
      const char* file = found[i].file;
      out += file != nullptr && *file != '\0' ? file : "unknown";
      out += ':';
      out += std::to_string(file != nullptr ? found[i].line : 0);
    }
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

namespace internal {
Error NewWithStackInlined(std::string_view message, int skip, size_t max_frames) {
  CallStack stack = CallStack::Capture(skip + 1, max_frames);
  stack.HideInlinedHelpers(1);
  return Error(std::make_shared<StackError>(message, std::move(stack)));
}
}  // namespace internal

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

std::string SystemDescription(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  std::string text = strerror_r(errno_value, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

void OutOfMemory() noexcept {
  // No allocation on this path: the message is a constant, written with one call.
  static constexpr char kText[] = "out of memory\n";
  ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  std::abort();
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
