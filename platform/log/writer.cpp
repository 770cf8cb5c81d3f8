#include "platform/log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace logging {

WriteResult FdWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> turn(mutex_);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string text = "write ";
      text.append(name_).append(": ").append(std::strerror(errno));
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
