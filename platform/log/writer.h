// Byte destinations of log lines. A line is handed over as one buffer, so a destination that
// writes each buffer as a unit keeps concurrent lines whole.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/errors/errors.h"

namespace logging {

struct WriteResult {
  size_t count = 0;  // bytes the destination took
  errors::Error error;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual WriteResult Write(std::string_view data) = 0;
};

// Writes each buffer to a file descriptor, resuming after partial writes and interruptions.
// A pipe or terminal takes a large buffer in several pieces, so the writers on one descriptor
// take turns: each buffer lands whole, never interleaved with another's. A process forked
// while other threads write can write at once: its turns are all free.
class FdWriter final : public ByteWriter {
 public:
  FdWriter(int fd, std::string_view name) : fd_(fd), name_(name) {}
  WriteResult Write(std::string_view data) override;

 private:
  int fd_;
  std::string_view name_;  // for error texts, as in "write /dev/stdout: broken pipe"
};

// A writer on the process's standard output.
std::shared_ptr<ByteWriter> Stdout();

// Takes every buffer whole and keeps nothing.
class DiscardWriter final : public ByteWriter {
 public:
  WriteResult Write(std::string_view data) override { return {data.size(), {}}; }
};

}  // namespace logging
