// Naming the frames of a stack: function, file and line, with the functions inlined at each,
// through one state of GCC's libbacktrace for the whole process.
#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/locks/fork_safe.h"
#include "platform/stacks/stacks.h"

namespace stacks {
namespace {

void IgnoreError(void*, const char*, int) {}

// A function at one address: an inlined call gives one each, innermost first.
struct SourceFrame {
  const char* function = nullptr;
  const char* file = nullptr;
  int line = 0;
};

int AddSourceFrame(void* data, uintptr_t, const char* file, int line, const char* function) {
  static_cast<std::vector<SourceFrame>*>(data)->push_back({function, file, line});
  return 0;
}

void AddSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
  if (symbol != nullptr) *static_cast<const char**>(data) = symbol;
}

void AppendFunctionName(std::string& out, const char* name) {
  if (name == nullptr || *name == '\0') {
    out += "unknown";
    return;
  }
  int status = -1;
  char* readable = name[0] == '_' && name[1] == 'Z'
                       ? abi::__cxa_demangle(name, nullptr, nullptr, &status)
                       : nullptr;
  out += status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
}

// What one address renders as: an entry for each function there ("\n", name, "\n\t", file,
// ":", line), innermost first, and where each begins.
struct Entries {
  std::string text;
  std::vector<size_t> starts;

  explicit Entries(const std::vector<SourceFrame>& found) {
    for (const SourceFrame& frame : found) {
      starts.push_back(text.size());
      text += '\n';
      AppendFunctionName(text, frame.function);
      text += "\n\t";
      text += frame.file != nullptr && *frame.file != '\0' ? frame.file : "unknown";
      text += ':';
      text += std::to_string(frame.file != nullptr ? frame.line : 0);
    }
  }
};

// A loaded object as the dynamic linker lists it.
struct LoadedObject {
  uintptr_t bias;
  std::string name;  // empty for the program itself
};

// The state reads the tables of the objects loaded when it is made, and never again: asked
// about an object loaded later where an unloaded one was, it would answer from the old
// object's tables. So it is asked only about the objects it was made with.
struct Names {
  backtrace_state* state = nullptr;
  std::vector<LoadedObject> objects;
  // The entries of each address rendered in an object the state knows: its answers there
  // hold while the object stays loaded, an error entry renders the same few addresses again,
  // and the lookups and demangling are most of what a rendering costs.
  std::unordered_map<uintptr_t, Entries> entries;

  bool Knows(const link_map& map) const {
    const std::string_view name = map.l_name != nullptr ? map.l_name : "";
    return std::ranges::any_of(objects, [&](const LoadedObject& object) {
      return object.bias == map.l_addr && object.name == name;
    });
  }
};

// Renderings take turns, since the state serves one thread at a time, and a fork waits for
// one to end, so that a child finds the state whole.
constinit std::mutex g_lock;
[[maybe_unused]] const int g_lock_at_fork = locks::ForkWaitsFor<g_lock>();
constinit Names* g_names = nullptr;

// Made by the first rendering, under the lock; the state reads its tables right after.
Names& TheNames() {
  if (g_names != nullptr) return *g_names;
  g_names = new Names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* names) {
        static_cast<Names*>(names)->objects.push_back(
            {info->dlpi_addr, info->dlpi_name != nullptr ? info->dlpi_name : ""});
        return 0;
      },
      g_names);
  // Null when it cannot be made; every frame is then named from the dynamic symbols.
  g_names->state = backtrace_create_state(nullptr, /*threaded=*/0, IgnoreError, nullptr);
  return *g_names;
}

// The entries of `pc`. Under the lock; `scratch` holds them where they are not kept.
const Entries& EntriesAt(Names& names, uintptr_t pc, std::optional<Entries>& scratch) {
  std::vector<SourceFrame> found;
  dl_find_object where;
  if (names.state != nullptr && _dl_find_object(reinterpret_cast<void*>(pc), &where) == 0 &&
      where.dlfo_link_map != nullptr && names.Knows(*where.dlfo_link_map)) {
    if (auto kept = names.entries.find(pc); kept != names.entries.end()) return kept->second;
    backtrace_pcinfo(names.state, pc, AddSourceFrame, IgnoreError, &found);
    if (found.empty()) found.emplace_back();
    // The symbol table names the function itself in full, also without debug information,
    // where the debug information may give a member function's bare name.
    backtrace_syminfo(names.state, pc, AddSymbol, IgnoreError, &found.back().function);
    return names.entries.try_emplace(pc, found).first->second;
  }
  // An object the state does not know is named from its dynamic symbols, which the state has
  // read already of every object it knows.
  found.emplace_back();
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(pc), &info) != 0) found.back().function = info.dli_sname;
  return scratch.emplace(found);
}

}  // namespace

void CallStack::AppendDetailed(std::string& out) const {
  if (Empty()) return;
  std::lock_guard<std::mutex> hold(g_lock);
  Names& names = TheNames();
  std::optional<Entries> scratch;
  bool first = true;
  for (void* address : Frames()) {
    const Entries& entries = EntriesAt(names, reinterpret_cast<uintptr_t>(address), scratch);
    size_t from = 0;
    if (first) from = std::min<size_t>(hidden_inline_, entries.starts.size() - 1);
    first = false;
    out.append(entries.text, entries.starts[from]);
  }
}

std::string CallStack::Render() const {
  std::string out;
  AppendDetailed(out);
  if (!out.empty()) out.erase(0, 1);
  return out;
}

}  // namespace stacks
