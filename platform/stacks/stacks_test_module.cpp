// A module the stack tests load and unload, built twice: each build calls fn(arg) from the
// same place in code of the same size, with a frame of STACKS_TEST_MODULE_FRAME bytes, so
// that the second build, loaded where the first was, has other rules at the same address.
#if defined(__x86_64__)
#define STACKS_TEST_TEXT(x) #x
#define STACKS_TEST_STRING(x) STACKS_TEST_TEXT(x)
#define FRAME STACKS_TEST_STRING(STACKS_TEST_MODULE_FRAME)
asm(R"(
  .text
  .p2align 4
  .globl stacks_test_module_call
  .type stacks_test_module_call, @function
stacks_test_module_call:
  .cfi_startproc
  push %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbp, 0
  sub $)" FRAME R"(, %rsp
  .cfi_adjust_cfa_offset )" FRAME R"(
  mov %rdi, %rax
  mov %rsi, %rdi
  call *%rax
  add $)" FRAME R"(, %rsp
  .cfi_adjust_cfa_offset -)" FRAME R"(
  pop %rbp
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbp
  ret
  .cfi_endproc
  .size stacks_test_module_call, .-stacks_test_module_call
)");
#else
extern "C" [[gnu::noinline]] void stacks_test_module_call(void (*fn)(const void*),
                                                          const void* arg) {
  fn(arg);
  asm volatile("");
}
#endif
