// The structured logger handle: a cheap value of a shared sink and a verbosity. Messages are
// fixed sentences; what varies goes into key/value pairs given as an alternating list.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/time/time.h"

namespace json {
class Writer;
}

namespace logging {

enum class Level : int8_t {
  kDebug = -1,
  kInfo = 0,
  kWarn = 1,
  kError = 2,
  kDPanic = 3,
  kPanic = 4,
  kFatal = 5,
};

// "debug", "info", ... as JSON lines write them.
std::string_view LevelWord(Level level);
// "DEBUG", "INFO", ... as console lines write them.
std::string_view LevelWordUpper(Level level);
// The level whose word is `text`, in all lower or all upper case as the two above write it.
[[nodiscard]] std::expected<Level, errors::Error> LevelFromWord(std::string_view text);

// A byte sequence that is written as Base64, as opposed to text.
struct Bytes {
  std::span<const uint8_t> data;
};

// What a log line shows of a Kubernetes object.
struct ObjectRef {
  std::string_view group;
  std::string_view version;
  std::string_view kind;
  std::string_view name_space;
  std::string_view name;
};

// A namespaced name; written as {"namespace":...,"name":...}.
struct NamespacedName {
  std::string name_space;
  std::string name;
};

// A type T becomes a Kubernetes object in log pairs by offering, findable by argument-dependent
// lookup, `logging::ObjectRef LogObjectRef(const T&)` and its JSON form: the pairs of a call
// show the reference, fixed pairs the JSON form. A type with a text form offers a member
// `String()`; any other type `void WriteLogJson(json::Writer&, const T&)`, its JSON form.
template <typename T>
concept HasObjectRef = requires(const T& v) {
  { LogObjectRef(v) } -> std::same_as<ObjectRef>;
};
template <typename T>
concept HasTextForm = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};
template <typename T>
concept HasJsonForm = requires(json::Writer& w, const T& v) {
  WriteLogJson(w, v);
};

// One element of a key/value list. It refers to the caller's argument and lives only for the
// call; a sink that keeps pairs (fixed pairs of a child) encodes or copies them.
class Value {
 public:
  enum class Kind : uint8_t {
    kNull,
    kString,
    kBool,
    kInt,
    kUint,
    kDouble,
    kFloat32,  // written with the shortest digits of a 32-bit float
    kDuration,
    kTime,
    kBytes,
    kError,
    kText,    // a value with a text form of its own
    kObject,  // a Kubernetes object
    kNamespacedName,
    kJson,  // anything else, through its JSON form
  };

  Value() : kind_(Kind::kNull) {}
  Value(std::nullptr_t) : kind_(Kind::kNull) {}
  Value(const char* text) : kind_(Kind::kString), string_(text ? text : "") {}
  Value(std::string_view text) : kind_(Kind::kString), string_(text) {}
  Value(const std::string& text) : kind_(Kind::kString), string_(text) {}
  Value(bool value) : kind_(Kind::kBool), bool_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T value) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      int_ = value;
    } else {
      kind_ = Kind::kUint;
      uint_ = value;
    }
  }
  template <std::floating_point T>
  Value(T value)
      : kind_(std::same_as<T, float> ? Kind::kFloat32 : Kind::kDouble),
        double_(static_cast<double>(value)) {}
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> value)
      : kind_(Kind::kDuration),
        int_(std::chrono::duration_cast<std::chrono::nanoseconds>(value).count()) {}
  Value(const chronos::Time& time) : kind_(Kind::kTime), pointer_(&time) {}
  Value(Bytes bytes) : kind_(Kind::kBytes), bytes_(bytes.data) {}
  Value(const errors::Error& error) : kind_(Kind::kError), pointer_(&error) {}
  Value(const NamespacedName& name) : kind_(Kind::kNamespacedName), pointer_(&name) {}
  template <typename T>
  requires(HasObjectRef<T> || HasTextForm<T> || HasJsonForm<T>) Value(const T& value) {
    if constexpr (HasObjectRef<T>) {
      static_assert(HasJsonForm<T>, "a Kubernetes object needs its JSON form for fixed pairs");
      kind_ = Kind::kObject;
      object_.pointer = &value;
      object_.json = &WriteJsonOf<T>;
      thunk_.object = [](const void* p) { return LogObjectRef(*static_cast<const T*>(p)); };
    } else if constexpr (HasTextForm<T>) {
      kind_ = Kind::kText;
      pointer_ = &value;
      thunk_.text = [](const void* p) { return std::string(static_cast<const T*>(p)->String()); };
    } else {
      kind_ = Kind::kJson;
      pointer_ = &value;
      thunk_.json = &WriteJsonOf<T>;
    }
  }

  Kind kind() const { return kind_; }
  std::string_view AsString() const { return string_; }
  bool AsBool() const { return bool_; }
  int64_t AsInt() const { return int_; }
  uint64_t AsUint() const { return uint_; }
  double AsDouble() const { return double_; }
  std::chrono::nanoseconds AsDuration() const { return std::chrono::nanoseconds(int_); }
  const chronos::Time& AsTime() const { return *static_cast<const chronos::Time*>(pointer_); }
  std::span<const uint8_t> AsBytes() const { return bytes_; }
  const errors::Error& AsError() const { return *static_cast<const errors::Error*>(pointer_); }
  const NamespacedName& AsNamespacedName() const {
    return *static_cast<const NamespacedName*>(pointer_);
  }
  std::string TextForm() const { return thunk_.text(pointer_); }
  ObjectRef AsObjectRef() const { return thunk_.object(object_.pointer); }
  // The JSON form of a kJson value or of a Kubernetes object.
  void WriteJson(json::Writer& writer) const {
    if (kind_ == Kind::kObject) {
      object_.json(object_.pointer, writer);
    } else {
      thunk_.json(pointer_, writer);
    }
  }

 private:
  template <typename T>
  static void WriteJsonOf(const void* p, json::Writer& w) {
    WriteLogJson(w, *static_cast<const T*>(p));
  }

  // A Kubernetes object has two forms; the second fits beside the pointer.
  struct ObjectForms {
    const void* pointer;
    void (*json)(const void*, json::Writer&);
  };

  Kind kind_;
  union {
    std::string_view string_;
    bool bool_;
    int64_t int_;
    uint64_t uint_;
    double double_;
    std::span<const uint8_t> bytes_;
    const void* pointer_;
    ObjectForms object_;
  };
  union {
    std::string (*text)(const void*);
    ObjectRef (*object)(const void*);
    void (*json)(const void*, json::Writer&);
  } thunk_{};
};

// The receiving end of a logger handle. The handle asks Enabled before it builds anything.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether an informational entry at this verbosity would be written (0 info, 1 debug).
  virtual bool Enabled(int verbosity) const = 0;
  // `pairs` alternates keys and values as the caller gave them (possibly malformed).
  virtual void Info(int verbosity, std::string_view message, std::span<const Value> pairs) = 0;
  virtual void Error(const errors::Error& error, std::string_view message,
                     std::span<const Value> pairs) = 0;
  virtual std::shared_ptr<Sink> WithName(std::string_view name) const = 0;
  virtual std::shared_ptr<Sink> WithValues(std::span<const Value> pairs) const = 0;
};

class Logger {
 public:
  // A logger that discards everything.
  Logger() = default;
  explicit Logger(std::shared_ptr<Sink> sink, int verbosity = 0)
      : sink_(std::move(sink)), verbosity_(verbosity) {}

  bool Enabled() const { return sink_ && sink_->Enabled(verbosity_); }

  // Info and Error are always inlined, and the sink call is never a tail call, so a stack
  // trace taken by the sink starts right at the function that logged.
  template <typename... Args>
  [[gnu::always_inline]] void Info(std::string_view message, const Args&... pairs) const {
    if (!Enabled()) return;
    if constexpr (sizeof...(Args) == 0) {
      sink_->Info(verbosity_, message, {});
    } else {
      const Value values[] = {Value(pairs)...};
      sink_->Info(verbosity_, message, values);
    }
    __asm__ volatile("");
  }

  template <typename... Args>
  [[gnu::always_inline]] void Error(const errors::Error& error, std::string_view message,
                                    const Args&... pairs) const {
    if (!sink_) return;
    if constexpr (sizeof...(Args) == 0) {
      sink_->Error(error, message, {});
    } else {
      const Value values[] = {Value(pairs)...};
      sink_->Error(error, message, values);
    }
    __asm__ volatile("");
  }

  // A child whose name is this one's and `name` joined by a dot; an empty name changes nothing.
  Logger WithName(std::string_view name) const {
    if (!sink_ || name.empty()) return *this;
    return Logger(sink_->WithName(name), verbosity_);
  }

  // A child that writes these pairs in every entry, before the pairs of the call.
  template <typename... Args>
  Logger WithValues(const Args&... pairs) const {
    if (!sink_ || sizeof...(Args) == 0) return *this;
    const Value values[] = {Value(pairs)...};
    return Logger(sink_->WithValues(values), verbosity_);
  }

  // Raises the verbosity by n; a negative n is ignored.
  Logger V(int n) const { return Logger(sink_, verbosity_ + (n > 0 ? n : 0)); }

  int verbosity() const { return verbosity_; }
  const std::shared_ptr<Sink>& sink() const { return sink_; }

 private:
  std::shared_ptr<Sink> sink_;
  int verbosity_ = 0;
};

}  // namespace logging
