// File output with the error texts users see: "<step> <name>: <system description>".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace files {

// One file of a set: its name inside the directory, its whole content, and the permission
// bits it gets (reduced by the umask) when no regular file stands at the name yet.
struct FileContent {
  std::string_view name;
  std::string_view data;
  mode_t mode;
};

// Replaces the files of `set` in the directory `dir` as one set: either all of them are
// replaced, or, when anything fails before the first one is, none is and the directory holds
// what it held before. Names are plain names: not empty, no "/", not beginning with ".".
//
// - Runs in `dir` take turns: each holds an advisory lock (flock) on the lock file
//   ".<first name>.lock", which it makes in `dir` and removes when done, and, where `dir` can
//   be opened for reading, on the directory itself, the lock that readers take.
// - What a killed run left (the temporaries ".<name>.new") is removed, by name: a directory
//   the process may write but not read works too, only without the directory lock and flush.
// - Every name is checked first: a directory there fails with "open <name>: is a directory";
//   a regular file this process cannot open for writing, or could not replace in a sticky
//   directory, fails with "open <name>: permission denied". A symlink, FIFO, socket or device
//   is replaced by the new regular file; it is never followed or opened.
// - Each content goes to a new temporary (created exclusively, never through a symlink), is
//   flushed to disk and has its final mode and owner: those of the regular file it replaces
//   (the owner where the process may set it; the temporary is 0600 until then), or `mode` less
//   the umask, which the temporary is created with. The umask is never changed. Then the
//   temporaries are renamed over the names in the order of `set`, by a helper process that a
//   kill of this one, or any catchable signal, does not stop halfway, and the directory is
//   flushed.
//
// Errors name the file of the set, never a temporary: "open <name>: ...",
// "write <name>: ...", "short write", "close <name>: ...", "rename <name>: ...",
// "sync <dir>: ..." when the directory cannot be flushed after the renames, and
// "lock <lock file>: ..." when something else stands at the lock file's name or it cannot be
// locked.
errors::Error ReplaceFileSet(std::string_view dir, std::span<const FileContent> set);

// What a write of a whole buffer achieved: every byte (`error` 0, `written` the size), a
// system error (`error` its errno value), or a short write (`error` 0, `written` less).
struct WriteOutcome {
  size_t written = 0;
  int error = 0;
};

// Writes all of `data` to `fd`, resuming after partial writes and interruptions.
[[nodiscard]] WriteOutcome WriteAll(int fd, std::string_view data);

}  // namespace files
