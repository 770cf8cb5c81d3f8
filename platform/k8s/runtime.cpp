/*
 * Converts between apiVersion texts and group and version values, and keeps a registry that
 * creates objects by kind. Both parsers go through Split and differ in how they treat a text with
 * more than one slash: ParseGroupVersion reports an error, SplitAPIVersion keeps the whole text as
 * the version. Registration fills types_ and kinds_ together; lookups by kind read the first, and
 * ObjectKinds reads the second to go from an object's type back to its kinds.
 */
#include "platform/k8s/runtime.h"

#include <optional>

namespace k8s::schema {

std::string GroupVersion::String() const {
  if (Group.empty()) return Version;
  return Group + "/" + Version;
}

GroupVersionKind GroupVersion::WithKind(std::string_view kind) const {
  return {Group, Version, std::string(kind)};
}

// An empty group keeps its slash here, unlike in GroupVersion::String: group "", version "v1" and
// kind "Status" give "/v1, Kind=Status".
std::string GroupVersionKind::String() const { return Group + "/" + Version + ", Kind=" + Kind; }

namespace {

// Nothing when the text has more than one slash.
std::optional<GroupVersionRef> Split(std::string_view text) {
  // An empty text or "/" is the empty group version, as Kubernetes reads it.
  if (text.empty() || text == "/") return GroupVersionRef{};
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return GroupVersionRef{{}, text};
  // For "a/b/c" the first slash is at 1 and the search from 2 finds another at 3, so there is no
  // result. "a/" passes and gives group "a" with an empty version.
  if (text.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return GroupVersionRef{text.substr(0, slash), text.substr(slash + 1)};
}

}  // namespace

std::expected<GroupVersion, errors::Error> ParseGroupVersion(std::string_view text) {
  std::optional<GroupVersionRef> gv = Split(text);
  if (!gv) {
    return std::unexpected(errors::New("unexpected GroupVersion string: " + std::string(text)));
  }
  return GroupVersion{std::string(gv->Group), std::string(gv->Version)};
}

GroupVersionRef SplitAPIVersion(std::string_view api_version) {
  // The views point into the caller's text, so that text must outlive the result.
  return Split(api_version).value_or(GroupVersionRef{{}, api_version});
}

GroupVersionKind FromAPIVersionAndKind(std::string_view api_version, std::string_view kind) {
  GroupVersionRef gv = SplitAPIVersion(api_version);
  return {std::string(gv.Group), std::string(gv.Version), std::string(kind)};
}

}  // namespace k8s::schema

namespace k8s::runtime {

errors::Error Scheme::AddKnownTypeWithName(const schema::GroupVersionKind& gvk,
                                           std::type_index type, Factory factory) {
  if (gvk.Version.empty()) {
    return errors::New("version is required on all types: " + gvk.String());
  }
  if (gvk.Kind.empty()) return errors::New("kind is required on all types: " + gvk.String());
  // Repeating a registration returns before the inserts below. kinds_ is a multimap and would take
  // a second equal entry, so ObjectKinds would then list the kind twice.
  if (auto it = types_.find(gvk); it != types_.end()) {
    if (it->second.type == type) return {};
    return errors::New("double registration of different types for " + gvk.String() +
                       ": old=" + it->second.type.name() + ", new=" + type.name());
  }
  // Reached after all checks, so a refused registration changes neither map.
  types_.emplace(gvk, Entry{type, std::move(factory)});
  kinds_.emplace(type, gvk);
  return {};
}

bool Scheme::IsVersionRegistered(const schema::GroupVersion& gv) const {
  for (const auto& [gvk, entry] : types_) {
    if (gvk.Group == gv.Group && gvk.Version == gv.Version) return true;
  }
  return false;
}

bool Scheme::IsUnversioned(const Object& object) const {
  // typeid of a reference to a polymorphic object gives its dynamic type, so a plain Object
  // reference is enough here.
  return unversioned_.contains(typeid(object));
}

std::expected<std::unique_ptr<Object>, errors::Error> Scheme::New(
    const schema::GroupVersionKind& gvk) const {
  auto it = types_.find(gvk);
  if (it == types_.end()) {
    return std::unexpected(errors::New("no kind \"" + gvk.Kind + "\" is registered for version \"" +
                                       gvk.GroupVersionOf().String() + "\""));
  }
  return it->second.factory();
}

std::vector<schema::GroupVersionKind> Scheme::ObjectKinds(const Object& object) const {
  std::vector<schema::GroupVersionKind> out;
  auto [first, last] = kinds_.equal_range(typeid(object));
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

std::vector<schema::GroupVersionKind> Scheme::AllKnownTypes() const {
  std::vector<schema::GroupVersionKind> out;
  out.reserve(types_.size());
  for (const auto& [gvk, entry] : types_) out.push_back(gvk);
  return out;
}

std::vector<std::string> Scheme::KnownTypes(const schema::GroupVersion& gv) const {
  std::vector<std::string> out;
  for (const auto& [gvk, entry] : types_) {
    if (gvk.Group == gv.Group && gvk.Version == gv.Version) out.push_back(gvk.Kind);
  }
  return out;
}

errors::Error SchemeBuilder::AddToScheme(Scheme& scheme) const {
  for (const Step& step : steps_) {
    // Steps that ran before the failing one keep their effect on the scheme; nothing is rolled
    // back.
    if (errors::Error err = step(scheme)) return err;
  }
  return {};
}

}  // namespace k8s::runtime
