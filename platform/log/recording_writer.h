// A destination for tests: it keeps every buffer it is handed, each as one entry.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/writer.h"

namespace logging {

class RecordingWriter final : public ByteWriter {
 public:
  WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mutex);
    writes.emplace_back(data);
    return {data.size(), {}};
  }
  // A copy, safe while other threads still write.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return writes;
  }

  std::mutex mutex;
  std::vector<std::string> writes;
};

}  // namespace logging
