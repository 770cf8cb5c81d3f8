// CustomResourceDefinitions (apiextensions.k8s.io/v1) made from a resource's own types: the
// schema is the one its readers and writers describe (WriteSchema, record.h), so that the API
// server takes what the codec reads and keeps every field it writes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/k8s/record.h"

namespace k8s::apiextensions {

// The names under which the API server serves a resource.
struct CustomResourceDefinitionNames {
  std::string Plural;  // in paths and RBAC rules: "vadidodas"
  std::string Singular;
  std::string Kind;
  std::string ListKind;
};

// One version of a resource, the only one its definition serves and stores.
struct CustomResource {
  std::string Group;
  std::string Version;
  CustomResourceDefinitionNames Names;
  bool Namespaced = true;
  // Whether "status" is written through a subresource of its own, apart from the rest.
  bool StatusSubresource = true;
};

// The definition as one YAML document, given the resource's schema as JSON text. Its
// "metadata" property becomes a bare object: the API server checks object metadata itself, and
// a definition may say nothing more of it. Fails only on a schema that is no JSON object with
// properties.
[[nodiscard]] std::expected<std::string, errors::Error> DefinitionYaml(
    const CustomResource& resource, std::string_view schema);

// The same with the schema of T, a resource record.
template <typename T>
[[nodiscard]] std::expected<std::string, errors::Error> DefinitionYaml(
    const CustomResource& resource) {
  std::string schema;
  json::Writer w(schema);
  codec::SchemaOf<T>(w, false);
  return DefinitionYaml(resource, schema);
}

}  // namespace k8s::apiextensions
