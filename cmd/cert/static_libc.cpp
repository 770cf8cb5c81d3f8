// What the fully static cert defines in place of code that a static program cannot use: the
// C library's name lookups, which load the system's name-service modules at run time, and
// libcrypto's loader of shared modules, which calls dlopen. Linked statically, both would
// need glibc's shared libraries at run time (the linker warns so). libcrypto refers to them
// from its socket helpers and its module loading, which cert never runs: it reads no OpenSSL
// configuration, loads no module and connects nowhere. Defined here, the objects that hold
// the real ones are not linked, and a call fails plainly, as on a system without them.
#include <netdb.h>

extern "C" {

int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** res) noexcept {
  if (res != nullptr) *res = nullptr;
  return EAI_FAIL;
}

// Lives beside getaddrinfo in the C library; defined here so that its object stays out.
void freeaddrinfo(struct addrinfo*) noexcept {}

struct hostent* gethostbyname(const char*) noexcept {
  h_errno = NO_RECOVERY;
  return nullptr;
}

// libcrypto's shared-module method, as its own build without shared-module support defines
// it: a name and no operations, so that every module load or symbol lookup fails with
// "unsupported". The operations that the library checks for null follow the name.
struct NullModuleMethod {
  const char* name;
  void* operations[16];
};
void* DSO_METHOD_openssl() {
  static NullModuleMethod method{"NULL shared library method", {}};
  return &method;
}
}
