// A shared object of its own, with its own debug information, for the stack tests: frames in
// it are named from its file, not the program's.
extern "C" [[gnu::noinline]] void stacks_test_call_in_library(void (*fn)(const void*),
                                                              const void* arg) {
  fn(arg);
  asm volatile("");
}
