/*
 * Turns a resource description and its JSON schema text into the YAML of one
 * CustomResourceDefinition. The schema is parsed into a tree, its metadata property is cut down in
 * place, and the tree is moved into a single version entry. That entry goes into the definition,
 * which is then printed as YAML. Bad schemas return early, before any output is built.
 */
#include "platform/k8s/crd.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "platform/json/yaml.h"

namespace k8s::apiextensions {

std::expected<std::string, errors::Error> DefinitionYaml(const CustomResource& resource,
                                                         std::string_view schema) {
  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(schema, ec);
  if (ec) return std::unexpected(errors::New("resource schema: " + ec.message()));
  boost::json::object* object = root.if_object();
  boost::json::object* properties = nullptr;
  if (object) {
    // A missing "properties" and one that is no object both leave the pointer null, so the one
    // check below also covers a root that is no object.
    if (boost::json::value* p = object->if_contains("properties")) properties = p->if_object();
  }
  if (!properties) {
    return std::unexpected(errors::New("resource schema: no object with properties"));
  }
  // This edits the tree inside root, so it must come before root is moved into the version. A
  // schema without metadata gets none added.
  if (boost::json::value* metadata = properties->if_contains("metadata")) {
    *metadata = boost::json::object{{"type", "object"}};
  }

  // Kubernetes wants exactly one storage version, and this is the sole entry.
  boost::json::object version{{"name", resource.Version}, {"served", true}, {"storage", true}};
  if (resource.StatusSubresource) {
    version["subresources"] = boost::json::object{{"status", boost::json::object()}};
  }
  version["schema"] = boost::json::object{{"openAPIV3Schema", std::move(root)}};
  const CustomResourceDefinitionNames& names = resource.Names;
  // Kubernetes requires the name to be plural, dot, group: "vadidodas" in group "example.com"
  // gives "vadidodas.example.com".
  const boost::json::value definition{{"apiVersion", "apiextensions.k8s.io/v1"},
                                      {"kind", "CustomResourceDefinition"},
                                      {"metadata", {{"name", names.Plural + "." + resource.Group}}},
                                      {"spec",
                                       {{"group", resource.Group},
                                        {"names",
                                         {{"kind", names.Kind},
                                          {"listKind", names.ListKind},
                                          {"plural", names.Plural},
                                          {"singular", names.Singular}}},
                                        {"scope", resource.Namespaced ? "Namespaced" : "Cluster"},
                                        {"versions", boost::json::array{std::move(version)}}}}};
  std::string out;
  json::AppendYaml(out, definition);
  return out;
}

}  // namespace k8s::apiextensions
