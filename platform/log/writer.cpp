#include "platform/log/writer.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/files/files.h"
#include "platform/locks/fork_safe.h"

namespace logging {
namespace {

// Writers take turns by descriptor: every writer on one descriptor shares a lock, so that a
// pipe that takes a long buffer in several writes gets no other line between them. A few
// descriptors share a lock too, which only makes them wait for each other.
constexpr unsigned kTurnLocks = 64;
std::mutex g_turns[kTurnLocks];
// A fork does not wait for the turns, which the child makes anew: a write may block as long
// as its reader lets it, and the turns guard no data that a write could leave half changed.
[[maybe_unused]] const int g_turns_at_fork = locks::ChildRemakes<g_turns>();

std::mutex& TurnOf(int fd) { return g_turns[static_cast<unsigned>(fd) % kTurnLocks]; }

}  // namespace

WriteResult FdWriter::Write(std::string_view data) {
  files::WriteOutcome outcome;
  {
    std::lock_guard<std::mutex> turn(TurnOf(fd_));
    outcome = files::WriteAll(fd_, data);
  }
  if (outcome.written == data.size()) return {outcome.written, {}};
  // A destination that takes no byte and reports nothing ends the loop as a short write.
  std::string text = "write ";
  text.append(name_).append(": ").append(
      outcome.error != 0 ? errors::SystemDescription(outcome.error) : std::string("short write"));
  return {outcome.written, errors::New(std::move(text))};
}

// A new writer each time: writers on one descriptor take turns all the same, and no guarded
// static is left for a fork child to find half made.
std::shared_ptr<ByteWriter> Stdout() {
  return std::make_shared<FdWriter>(STDOUT_FILENO, "/dev/stdout");
}

}  // namespace logging
