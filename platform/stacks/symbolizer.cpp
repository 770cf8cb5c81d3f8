// Naming the frames of a stack: function, file and line, with the functions inlined at each.
//
// GCC's libbacktrace reads the debug information, but a state of its own reads every object
// that the dynamic linker lists, and the separate debug files of those that have one, before
// it names the first frame: over a hundred milliseconds with the C library's debug file
// installed. Our copy of it (see CMakeLists.txt) lists the loaded objects through
// cert_stacks_list_objects below, which shows each state only the one object it is made for.
// So the first stack rendered reads the objects its frames are in: the program, and the
// libraries that carry symbols of their own. System libraries keep their dynamic symbols only,
// which name their frames; their separate debug files are not read.
#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/stacks/stacks.h"

namespace stacks {
namespace {

// The object a state is being made for, while libbacktrace lists the loaded objects.
struct Listing {
  uintptr_t bias;    // its load bias, as the dynamic linker lists it
  const char* name;  // its name there; empty for the program itself
};

thread_local constinit const Listing* t_listing = nullptr;

}  // namespace
}  // namespace stacks

// Called by our copy of libbacktrace in place of dl_iterate_phdr. While a state is made for
// one object, it lists that object alone, as the program itself: libbacktrace then reads the
// file it was given at that object's load address. Otherwise it lists every object.
extern "C" int cert_stacks_list_objects(int (*callback)(dl_phdr_info*, size_t, void*), void* data) {
  const stacks::Listing* only = stacks::t_listing;
  if (only == nullptr) return dl_iterate_phdr(callback, data);
  struct Search {
    const stacks::Listing* only;
    int (*callback)(dl_phdr_info*, size_t, void*);
    void* data;
    int result = 0;
  } search{only, callback, data};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* arg) {
        auto* search = static_cast<Search*>(arg);
        const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (info->dlpi_addr != search->only->bias || std::strcmp(name, search->only->name) != 0) {
          return 0;
        }
        dl_phdr_info as_program = *info;
        as_program.dlpi_name = "";
        search->result = search->callback(&as_program, size, search->data);
        return 1;
      },
      &search);
  return search.result;
}

namespace stacks {
namespace {

// Whether the file carries a symbol table or debug information of its own.
bool HasOwnSymbols(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto read_at = [fd](void* into, size_t size, off_t offset) {
    return pread(fd, into, size, offset) == static_cast<ssize_t>(size);
  };
  bool found = false;
  ElfW(Ehdr) header;
  if (read_at(&header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
      header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_shstrndx < header.e_shnum) {
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (read_at(sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff)) {
      const ElfW(Shdr)& names = sections[header.e_shstrndx];
      // Section names are short and few; a larger table is no ELF file we can use.
      std::string table(std::min<size_t>(names.sh_size, 1 << 20), '\0');
      if (read_at(table.data(), table.size(), names.sh_offset)) {
        for (const ElfW(Shdr) & section : sections) {
          if (section.sh_type == SHT_NOBITS || section.sh_name >= table.size()) continue;
          const std::string_view name(
              table.data() + section.sh_name,
              strnlen(table.data() + section.sh_name, table.size() - section.sh_name));
          found |= section.sh_type == SHT_SYMTAB || name == ".debug_info" || name == ".zdebug_info";
        }
      }
    }
  }
  close(fd);
  return found;
}

void IgnoreError(void*, const char*, int) {}

// One loaded object, and what names its frames. Objects stay where they are made, since
// libbacktrace keeps a pointer to the name.
struct Object {
  const void* start = nullptr;
  std::string name;
  Listing listing{};
  backtrace_state* state = nullptr;  // null: named from its dynamic symbols
  // The dynamic symbol at each address asked for, empty where there is none. The dynamic
  // linker searches the whole table for each; the addresses are the few call sites in this
  // object that lead to a stack.
  std::unordered_map<uintptr_t, std::string> dynamic_names;
};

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

// Every lookup and the objects' states are under this lock, and libbacktrace's states are
// made for one thread at a time. Constant-initialised, so that a fork can take it at any
// moment, even before the first stack is rendered.
constinit std::mutex g_lock;
constinit std::deque<Object>* g_objects = nullptr;

// A child forked while another thread renders a stack gets the lock free and the states
// whole: the fork waits for the lookup to end.
void LockBeforeFork() { g_lock.lock(); }
void UnlockAfterFork() { g_lock.unlock(); }
[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);

// The object at `where`, made on its first frame. Under the lock.
Object& ObjectAt(const dl_find_object& where) {
  if (g_objects == nullptr) g_objects = new std::deque<Object>();
  const link_map* map = where.dlfo_link_map;
  const char* name = map != nullptr && map->l_name != nullptr ? map->l_name : "";
  for (Object& object : *g_objects) {
    // An object unloaded and another loaded in its place has another name or start.
    if (object.start == where.dlfo_map_start && object.name == name) return object;
  }
  Object& made = g_objects->emplace_back();
  made.start = where.dlfo_map_start;
  made.name = name;
  made.listing = {map != nullptr ? map->l_addr : 0, made.name.c_str()};
  // The program holds our code and its user's, and is read whatever it carries: its own
  // symbols or a separate debug file. A library is read when it has symbols of its own.
  const bool program = made.name.empty();
  if (program || HasOwnSymbols(made.name.c_str())) {
    // The program's own file is found by libbacktrace itself.
    made.state = backtrace_create_state(program ? nullptr : made.name.c_str(), /*threaded=*/0,
                                        IgnoreError, nullptr);
  }
  return made;
}

// The functions at `pc`, innermost first: at least one, whose name may be null.
void LookUp(uintptr_t pc, std::vector<SourceFrame>& found) {
  std::lock_guard<std::mutex> hold(g_lock);
  dl_find_object where;
  if (_dl_find_object(reinterpret_cast<void*>(pc), &where) != 0) {
    found.emplace_back();
    return;
  }
  Object& object = ObjectAt(where);
  if (object.state != nullptr) {
    t_listing = &object.listing;
    backtrace_pcinfo(object.state, pc, AddSourceFrame, IgnoreError, &found);
    if (found.empty()) found.emplace_back();
    // The symbol table names the function itself in full, also without debug information,
    // where the debug information may give a member function's bare name.
    backtrace_syminfo(object.state, pc, AddSymbol, IgnoreError, &found.back().function);
    t_listing = nullptr;
  } else {
    found.emplace_back();
  }
  if (found.back().function == nullptr) {
    auto [at, made] = object.dynamic_names.try_emplace(pc);
    Dl_info info;
    if (made && dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname != nullptr) {
      at->second = info.dli_sname;
    }
    if (!at->second.empty()) found.back().function = at->second.c_str();
  }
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

}  // namespace

void CallStack::AppendDetailed(std::string& out) const {
  std::vector<SourceFrame> found;
  bool first = true;
  for (void* address : Frames()) {
    found.clear();
    LookUp(reinterpret_cast<uintptr_t>(address), found);
    size_t from = 0;
    if (first) from = std::min<size_t>(hidden_inline_, found.size() - 1);
    first = false;
    for (size_t i = from; i < found.size(); ++i) {
      out += '\n';
      AppendFunctionName(out, found[i].function);
      out += "\n\t";
      const char* file = found[i].file;
      out += file != nullptr && *file != '\0' ? file : "unknown";
      out += ':';
      out += std::to_string(file != nullptr ? found[i].line : 0);
    }
  }
}

std::string CallStack::Render() const {
  std::string out;
  AppendDetailed(out);
  if (!out.empty()) out.erase(0, 1);
  return out;
}

}  // namespace stacks
