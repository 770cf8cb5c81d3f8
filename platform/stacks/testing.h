// For the tests of call stacks: a caller that leaves no frame pointer behind.
#pragma once

#include <cstddef>
#include <string>

namespace stacks_testing {
// How often the regular expression `word` matches in `text` (a rendered stack).
size_t Occurrences(const std::string& text, const std::string& word);
}  // namespace stacks_testing

#if defined(__x86_64__)
#define STACKS_TESTING_WITHOUT_FRAME_POINTER 1
// Calls fn(arg) with the frame-pointer register cleared, as code built without frame pointers
// may leave it: a walk of the saved frame pointers ends in fn. The call frame information lets
// the unwinder step through.
extern "C" void stacks_testing_call_without_frame_pointer(void (*fn)(const void*), const void* arg);
#endif
