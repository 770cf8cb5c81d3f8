/*
 * Counts regular-expression matches in a text and, on x86-64, defines in assembly a function that
 * calls another with %rbp cleared.
 */
#include "platform/stacks/testing.h"

#include <iterator>
#include <regex>

namespace stacks_testing {
size_t Occurrences(const std::string& text, const std::string& word) {
  const std::regex pattern(word);
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}
}  // namespace stacks_testing

#if defined(__x86_64__)
// The one push saves the caller's %rbp, which must survive the call, and brings %rsp back to a
// 16-byte boundary.
asm(R"(
  .text
  .p2align 4
  .globl stacks_testing_call_without_frame_pointer
  .type stacks_testing_call_without_frame_pointer, @function
stacks_testing_call_without_frame_pointer:
  .cfi_startproc
  push %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbp, 0
  mov %rdi, %rax
  mov %rsi, %rdi
  xor %ebp, %ebp
  call *%rax
  pop %rbp
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbp
  ret
  .cfi_endproc
  .size stacks_testing_call_without_frame_pointer, .-stacks_testing_call_without_frame_pointer
)");
#endif
