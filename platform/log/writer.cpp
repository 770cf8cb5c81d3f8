#include "platform/log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace logging {

// The loop of files::WriteAll; platform/files is not part of the installed libraries that
// this one is installed with, so the logging layer cannot link it.
WriteResult FdWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> turn(mutex_);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A destination that takes no byte and reports nothing would be retried forever.
      std::string text = "write ";
      text.append(name_).append(": ").append(n < 0 ? errors::SystemDescription(errno)
                                                   : std::string("short write"));
      return {done, errors::New(std::move(text))};
    }
    done += static_cast<size_t>(n);
  }
  return {done, {}};
}

std::shared_ptr<ByteWriter> Stdout() {
  static const std::shared_ptr<ByteWriter> instance =
      std::make_shared<FdWriter>(STDOUT_FILENO, "/dev/stdout");
  return instance;
}

}  // namespace logging
