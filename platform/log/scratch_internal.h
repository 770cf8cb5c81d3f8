// Per-thread scratch for hot paths: one T per thread survives between calls, so a warm call
// allocates nothing. A nested use on the same thread (a destination or a value's own form
// that logs while the scratch is held) gets a fresh T of its own.
#pragma once

#include <optional>

namespace logging {

template <typename T>
class Scratch {
 public:
  Scratch() {
    if (Busy()) {
      own_.emplace();
      value_ = &*own_;
    } else {
      Busy() = true;
      value_ = &Shared();
      held_ = true;
    }
  }
  ~Scratch() {
    if (held_) Busy() = false;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T& operator*() { return *value_; }
  T* operator->() { return value_; }

 private:
  static bool& Busy() {
    thread_local bool busy = false;
    return busy;
  }
  static T& Shared() {
    thread_local T value;
    return value;
  }
  std::optional<T> own_;
  T* value_ = nullptr;
  bool held_ = false;
};

}  // namespace logging
