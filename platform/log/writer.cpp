#include "platform/log/writer.h"

#include <unistd.h>

#include <string>

#include "platform/files/files.h"

namespace logging {

// The lock keeps a buffer whole: a pipe takes a long one in several writes, and another
// thread's line must not land between them.
WriteResult FdWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> turn(mutex_);
  const files::WriteOutcome outcome = files::WriteAll(fd_, data);
  if (outcome.written == data.size()) return {outcome.written, {}};
  // A destination that takes no byte and reports nothing ends the loop as a short write.
  std::string text = "write ";
  text.append(name_).append(": ").append(
      outcome.error != 0 ? errors::SystemDescription(outcome.error) : std::string("short write"));
  return {outcome.written, errors::New(std::move(text))};
}

std::shared_ptr<ByteWriter> Stdout() {
  static const std::shared_ptr<ByteWriter> instance =
      std::make_shared<FdWriter>(STDOUT_FILENO, "/dev/stdout");
  return instance;
}

}  // namespace logging
