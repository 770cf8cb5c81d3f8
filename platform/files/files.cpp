#include "platform/files/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace files {
namespace {

errors::Error StepError(std::string_view step, std::string_view path, int errno_value) {
  std::string text;
  text.append(step).append(" ").append(path).append(": ").append(SystemDescription(errno_value));
  return errors::New(std::move(text));
}

}  // namespace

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

errors::Error WriteFile(std::string_view path, std::string_view data, mode_t mode) {
  std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return StepError("open", path, errno);

  errors::Error failure;
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = StepError("write", path, errno);
      break;
    }
    if (n == 0) {
      failure = errors::New("short write");
      break;
    }
    written += static_cast<size_t>(n);
  }
  // Close even after a failed write; the first failure is the one reported.
  if (::close(fd) != 0 && !failure) failure = StepError("close", path, errno);
  return failure;
}

}  // namespace files
