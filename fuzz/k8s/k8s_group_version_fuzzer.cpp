// apiVersion parsing on arbitrary text: the split follows the slashes as counted by hand, what
// parses writes back as text that parses to the same group version, and the kind reader keeps
// a malformed apiVersion whole as the version.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/k8s/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = k8s::schema::ParseGroupVersion(text);
  const auto slashes = std::count(text.begin(), text.end(), '/');
  const auto gvk = k8s::schema::FromAPIVersionAndKind(text, "Kind");
  if (gvk.Kind != "Kind") std::abort();
  if (!parsed) {
    if (slashes < 2 || text == "/") std::abort();
    if (parsed.error().Message() != "unexpected GroupVersion string: " + std::string(text)) {
      std::abort();
    }
    if (!gvk.Group.empty() || gvk.Version != text) std::abort();
    return 0;
  }
  if (slashes > 1) std::abort();
  if (gvk.GroupVersionOf() != *parsed) std::abort();
  if (slashes == 0) {
    if (!parsed->Group.empty() || parsed->Version != text) std::abort();
  } else if (text != "/") {
    const size_t slash = text.find('/');
    if (parsed->Group != text.substr(0, slash) || parsed->Version != text.substr(slash + 1)) {
      std::abort();
    }
  } else if (!parsed->Empty()) {
    std::abort();
  }
  // Written back, it reads the same; the text is the input itself unless the group is empty.
  const std::string written = parsed->String();
  const auto again = k8s::schema::ParseGroupVersion(written);
  if (!again || *again != *parsed) std::abort();
  if (!parsed->Group.empty() && written != text) std::abort();
  return 0;
}
