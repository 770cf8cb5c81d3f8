// Prints the CustomResourceDefinition of VadiDoda: the API group this build was configured
// with, and the schema of the field lists that the resource's reader and writer use.
// examples/kubernetes/vadidoda-crd.yaml is its output (`make crd` writes it), and a test holds
// the file to it.
#include <cstdio>
#include <string>

#include "pkg/api/v1alpha1/vadidoda/groupversion_info.h"
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"
#include "platform/files/files.h"
#include "platform/k8s/crd.h"

int main() {
  const k8s::apiextensions::CustomResource resource{
      .Group = vadidoda::GroupVersion.Group,
      .Version = vadidoda::GroupVersion.Version,
      .Names = {.Plural = "vadidodas",
                .Singular = "vadidoda",
                .Kind = std::string(vadidoda::VadiDoda::kKind),
                .ListKind = std::string(vadidoda::VadiDodaList::kKind)},
      .Namespaced = true,
      .StatusSubresource = true,
  };
  auto yaml = k8s::apiextensions::DefinitionYaml<vadidoda::VadiDoda>(resource);
  if (!yaml) {
    std::fprintf(stderr, "vadidoda_crd_gen: %s\n", yaml.error().Message().c_str());
    return 1;
  }
  const std::string out =
      "# The VadiDoda resource, made from its types by pkg/api/v1alpha1/vadidoda/crd_gen.cpp:\n"
      "# do not edit; `make crd` writes it anew. Apply it before anything that names the\n"
      "# resource, such as the webhook configuration.\n" +
      *yaml;
  const files::WriteOutcome written = files::WriteAll(1, out);
  if (written.error != 0 || written.written != out.size()) {
    std::fprintf(stderr, "vadidoda_crd_gen: cannot write the definition\n");
    return 1;
  }
  return 0;
}
