// Frames of a module loaded where an unloaded one was: each is named as the module that is
// there when the stack is taken.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/stacks/stacks.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

void CaptureInto(void* stack) {
  *static_cast<stacks::CallStack*>(stack) = stacks::CallStack::Capture();
  asm volatile("");
}

// The first stack of this process is rendered while module a is loaded, so a is read with the
// program. Module b, loaded in its place afterwards, is not read, and must not be named from
// a's tables; a, loaded there again, is the object that was read.
TEST(ReloadedModuleTest, AFrameIsNamedAsTheModuleLoadedThere) {
  struct Case {
    const char* path;
    const char* call;   // the function that calls back
    const char* frame;  // how its frame reads
    const char* other;  // the other module's function, which must not be named
  };
  const Case cases[] = {
      {STACKS_TEST_MODULE_A, "stacks_test_module_a_call",
       "\nstacks_test_module_a_call\n\t(\\./)?platform/stacks/stacks_test_module.cpp:[1-9]",
       "stacks_test_module_b_call"},
      {STACKS_TEST_MODULE_B, "stacks_test_module_b_call",
       "\nstacks_test_module_b_call\n\tunknown:0\n", "stacks_test_module_a_call"},
      {STACKS_TEST_MODULE_A, "stacks_test_module_a_call",
       "\nstacks_test_module_a_call\n\t(\\./)?platform/stacks/stacks_test_module.cpp:[1-9]",
       "stacks_test_module_b_call"},
  };
  void* first = nullptr;
  for (const Case& c : cases) {
    void* module = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    void* call = dlsym(module, c.call);
    ASSERT_NE(call, nullptr) << dlerror();
    if (first == nullptr) first = call;
    // Elsewhere, no frame would lie where another module's was, and nothing here would be tested.
    ASSERT_EQ(call, first) << c.call << " was not loaded where the first module was";
    stacks::CallStack stack;
    reinterpret_cast<void (*)(void (*)(void*), void*)>(call)(CaptureInto, &stack);
    const std::string rendered = stack.Render();
    EXPECT_THAT(rendered, ContainsRegex(c.frame)) << c.call << "\n" << rendered;
    EXPECT_THAT(rendered, Not(HasSubstr(c.other))) << c.call << "\n" << rendered;
    ASSERT_EQ(dlclose(module), 0);
  }
}

}  // namespace
