// Group, version and kind values, the generic object interfaces, and a registry of object
// types keyed by group, version and kind with a builder of registration steps.
#pragma once

#include <compare>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/errors/errors.h"

namespace k8s::schema {

struct GroupVersionKind;

struct GroupVersion {
  std::string Group;
  std::string Version;

  // "group/version", or the version alone for the core group.
  std::string String() const;
  GroupVersionKind WithKind(std::string_view kind) const;
  bool Empty() const { return Group.empty() && Version.empty(); }
  friend auto operator<=>(const GroupVersion&, const GroupVersion&) = default;
};

struct GroupVersionKind {
  std::string Group;
  std::string Version;
  std::string Kind;

  GroupVersion GroupVersionOf() const { return {Group, Version}; }
  bool Empty() const { return Group.empty() && Version.empty() && Kind.empty(); }
  // "group/version, Kind=kind", as Kubernetes prints it.
  std::string String() const;
  friend auto operator<=>(const GroupVersionKind&, const GroupVersionKind&) = default;
};

// Reads an apiVersion text: "group/version", or "version" for the core group. An empty text
// is the empty group version; more than one slash is an error.
[[nodiscard]] std::expected<GroupVersion, errors::Error> ParseGroupVersion(std::string_view text);
// The group and version of an apiVersion text as views into it, read as
// FromAPIVersionAndKind reads them.
struct GroupVersionRef {
  std::string_view Group;
  std::string_view Version;
};
GroupVersionRef SplitAPIVersion(std::string_view api_version);
// The group version of an apiVersion text, and the kind; a malformed apiVersion gives an
// empty group and the whole text as version, as Kubernetes does.
GroupVersionKind FromAPIVersionAndKind(std::string_view api_version, std::string_view kind);

// What an object says about its own kind (its type metadata).
class ObjectKind {
 public:
  virtual ~ObjectKind() = default;
  virtual void SetGroupVersionKind(const schema::GroupVersionKind& gvk) = 0;
  virtual schema::GroupVersionKind GroupVersionKind() const = 0;
};

}  // namespace k8s::schema

// The deep copies of a record that holds everything by value, so that a plain copy is a deep
// one: DeepCopyInto writes one into `out`, DeepCopy makes a new one. Written in the record.
#define K8S_DEEP_COPY(Type)                           \
  void DeepCopyInto(Type& out) const { out = *this; } \
  std::unique_ptr<Type> DeepCopy() const { return std::make_unique<Type>(*this); }

namespace k8s::runtime {

// An API object: it knows its kind and copies itself deeply.
class Object {
 public:
  virtual ~Object() = default;
  virtual schema::ObjectKind* GetObjectKind() = 0;
  virtual const schema::ObjectKind* GetObjectKind() const = 0;
  virtual std::unique_ptr<Object> DeepCopyObject() const = 0;
};

// The version of types that are the same in every group ("Status", discovery).
inline const schema::GroupVersion kUnversioned{"", "v1"};
// The in-memory version of a group, under which the internal watch event is known.
inline constexpr std::string_view kAPIVersionInternal = "__internal";

// A registry of object types by group, version and kind.
class Scheme {
 public:
  using Factory = std::function<std::unique_ptr<Object>()>;

  // Registers T under the kind; T must be default-constructible. Registering the same type
  // again is harmless; another type under a taken kind is an error.
  template <typename T>
  errors::Error AddKnownTypeWithName(const schema::GroupVersionKind& gvk) {
    return AddKnownTypeWithName(gvk, typeid(T), [] { return std::make_unique<T>(); });
  }
  errors::Error AddKnownTypeWithName(const schema::GroupVersionKind& gvk, std::type_index type,
                                     Factory factory);

  // Registers each type under its kind name (T::kKind) in the group version.
  template <typename... T>
  errors::Error AddKnownTypes(const schema::GroupVersion& gv) {
    errors::Error err;
    ((err = err ? err : AddKnownTypeWithName<T>(gv.WithKind(T::kKind))), ...);
    return err;
  }
  // The same, marking the kinds as valid in every group version.
  template <typename... T>
  errors::Error AddUnversionedTypes(const schema::GroupVersion& gv) {
    errors::Error err = AddKnownTypes<T...>(gv);
    if (!err) (unversioned_.emplace(typeid(T), gv.WithKind(T::kKind)), ...);
    return err;
  }

  bool Recognizes(const schema::GroupVersionKind& gvk) const { return types_.contains(gvk); }
  bool IsVersionRegistered(const schema::GroupVersion& gv) const;
  bool IsUnversioned(const Object& object) const;
  // A new, empty object of the kind.
  [[nodiscard]] std::expected<std::unique_ptr<Object>, errors::Error> New(
      const schema::GroupVersionKind& gvk) const;
  // Every kind under which the object's type is known.
  std::vector<schema::GroupVersionKind> ObjectKinds(const Object& object) const;
  // Every known kind, in order.
  std::vector<schema::GroupVersionKind> AllKnownTypes() const;
  // The kinds of one group version.
  std::vector<std::string> KnownTypes(const schema::GroupVersion& gv) const;

 private:
  struct Entry {
    std::type_index type;
    Factory factory;
  };
  std::map<schema::GroupVersionKind, Entry> types_;
  std::multimap<std::type_index, schema::GroupVersionKind> kinds_;
  std::map<std::type_index, schema::GroupVersionKind> unversioned_;
};

// An ordered list of registration steps, run on a registry when asked.
class SchemeBuilder {
 public:
  using Step = std::function<errors::Error(Scheme&)>;

  SchemeBuilder() = default;
  explicit SchemeBuilder(schema::GroupVersion gv) : group_version_(std::move(gv)) {}

  const schema::GroupVersion& GroupVersion() const { return group_version_; }
  void Register(Step step) { steps_.push_back(std::move(step)); }
  size_t size() const { return steps_.size(); }
  // Runs the steps in order; the first error ends the run and is returned.
  errors::Error AddToScheme(Scheme& scheme) const;

 private:
  schema::GroupVersion group_version_;
  std::vector<Step> steps_;
};

}  // namespace k8s::runtime
