// A module the stack tests load and unload, built twice: each build calls fn(arg) from code
// laid out alike, from a function of another name (STACKS_TEST_MODULE_CALL), so that the second
// build, loaded where the first was, has another name at the same address.
extern "C" [[gnu::noinline]] void STACKS_TEST_MODULE_CALL(void (*fn)(void*), void* arg) {
  fn(arg);
  asm volatile("");
}
