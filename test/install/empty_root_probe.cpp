// Entered into the empty root before cert, by empty_root_test.sh: whether this machine can run
// a static program there as the image's user at all, apart from whether cert runs there.
// Prints the user, the group and the working directory it runs with.
#include <unistd.h>

#include <cstdio>

int main() {
  char dir[256];
  if (getcwd(dir, sizeof dir) == nullptr) return 1;
  std::printf("%u:%u %s\n", static_cast<unsigned>(getuid()), static_cast<unsigned>(getgid()), dir);
  return 0;
}
