// The bytes of a log line and the scratch texts its encoding needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bytes/bytes.h"

namespace logging::internal {

// Appends check the room once and then write through a pointer; the memory is kept between
// entries, so a warm buffer never allocates.
class Line {
 public:
  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Room for `n` more bytes; returns where they go. Commit tells where the writing ended.
  char* Reserve(size_t n) {
    if (n > static_cast<size_t>(cap_ - end_)) [[unlikely]]
      Grow(n);
    return end_;
  }
  void Commit(char* end) { end_ = end; }

  void Append(std::string_view text) {
    if (text.empty()) return;  // an empty view may have no data pointer
    char* p = Reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    end_ = p + text.size();
  }
  void Append(char c) {
    *Reserve(1) = c;
    ++end_;
  }
  void Clear() { end_ = data_.get(); }
  std::string_view View() const { return {data_.get(), static_cast<size_t>(end_ - data_.get())}; }

 private:
  // Through the library's allocation, whose failure ends the process.
  void Grow(size_t n) {
    const size_t size = static_cast<size_t>(end_ - data_.get());
    const size_t cap =
        std::max({size + n, 2 * static_cast<size_t>(cap_ - data_.get()), size_t{512}});
    auto data = std::make_unique_for_overwrite<char[]>(cap);
    if (size > 0) std::memcpy(data.get(), data_.get(), size);
    data_ = std::move(data);
    end_ = data_.get() + size;
    cap_ = data_.get() + cap;
  }

  std::unique_ptr<char[]> data_;
  char* end_ = nullptr;
  char* cap_ = nullptr;
};

// Copies `text` to `p` and returns the end.
inline char* Put(char* p, std::string_view text) {
  bytes::CopyShort(p, text.data(), text.size());
  return p + text.size();
}

// A line and the scratch texts its encoding needs; one set per thread is reused (Scratch).
struct Buffers {
  Line line;
  std::string spill;    // a value's own JSON form, or a number's text, before the line
  std::string escaped;  // a text that needed escapes
  std::string message;  // an error's text
  std::string detail;   // an error's detailed form
  std::string key;      // a key with a suffix ("errorVerbose")
};

}  // namespace logging::internal
