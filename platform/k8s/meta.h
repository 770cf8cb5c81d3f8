// The meta group's object types: type and object metadata, list metadata, times, conditions,
// and the kinds that every API group version carries (watch event, request options, status,
// discovery).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/k8s/codec.h"
#include "platform/k8s/record.h"
#include "platform/k8s/runtime.h"
#include "platform/log/logger.h"
#include "platform/time/time.h"

namespace k8s::metav1 {

// A calendar instant; JSON: RFC 3339 in UTC with whole seconds, zero as null.
using Time = chronos::Time;
using StringMap = std::map<std::string, std::string>;

// The kind and apiVersion of an object, standing inline in its JSON.
struct TypeMeta : schema::ObjectKind {
  std::string Kind;
  // Group and version in one text, such as "apps/v1"; the core group has the version alone, "v1".
  std::string APIVersion;

  // Needed because the constructor below would otherwise remove the default one, which the objects
  // holding a TypeMeta by value rely on.
  TypeMeta() = default;
  // Kind comes first. Both parameters are strings, so swapped arguments would still compile.
  TypeMeta(std::string kind, std::string api_version)
      : Kind(std::move(kind)), APIVersion(std::move(api_version)) {}

  void SetGroupVersionKind(const schema::GroupVersionKind& gvk) override;
  schema::GroupVersionKind GroupVersionKind() const override;

  K8S_DEEP_COPY(TypeMeta)
  friend bool operator==(const TypeMeta& a, const TypeMeta& b) {
    // Spelled out because a defaulted comparison would also compare the ObjectKind base.
    return a.Kind == b.Kind && a.APIVersion == b.APIVersion;
  }
};

// Its two fields, for the field lists of the records that hold it inline.
inline constexpr auto kTypeMetaFields =
    codec::Fields<TypeMeta>(codec::OmitEmpty("kind", &TypeMeta::Kind),
                            codec::OmitEmpty("apiVersion", &TypeMeta::APIVersion));

// Points from a dependent object to its owner. The reference has no namespace: in Kubernetes an
// owner is in the dependent's namespace or is cluster-scoped.
struct OwnerReference {
  std::string APIVersion;
  std::string Kind;
  std::string Name;
  // Tells the owner from a later object created under the same name.
  std::string UID;
  // True on the one owner that manages the object; Kubernetes allows at most one such reference.
  std::optional<bool> Controller;
  // When true, foreground deletion of the owner waits until this dependent is gone.
  std::optional<bool> BlockOwnerDeletion;

  K8S_DEEP_COPY(OwnerReference)
  friend bool operator==(const OwnerReference&, const OwnerReference&) = default;
};

// The managed-fields set, kept as the JSON text it arrived as.
struct FieldsV1 {
  // One complete JSON value, or empty, which is written as null. Equality compares the text, so
  // the same set with its keys in another order counts as different.
  std::string Raw;

  friend bool operator==(const FieldsV1&, const FieldsV1&) = default;
};

// Records which fields one manager last set, and how.
struct ManagedFieldsEntry {
  std::string Manager;
  // "Apply" for server-side apply, "Update" for other writes.
  std::string Operation;
  std::string APIVersion;
  // The type is qualified because the member takes the name Time within this struct. FieldsV1
  // below is qualified for the same reason.
  std::optional<chronos::Time> Time;
  std::string FieldsType;
  std::optional<metav1::FieldsV1> FieldsV1;
  // Empty when the fields were set through the main resource, otherwise a name such as "status".
  std::string Subresource;

  K8S_DEEP_COPY(ManagedFieldsEntry)
  friend bool operator==(const ManagedFieldsEntry&, const ManagedFieldsEntry&) = default;
};

// Metadata that persisted objects carry. Optional members keep "not set" apart from an empty or
// zero value, and the defaulted equality sees that difference: no labels and an empty label map
// are unequal.
struct ObjectMeta {
  std::string Name;
  // A prefix the API server completes with a random suffix when Name is empty, so the final name
  // is known only from its reply.
  std::string GenerateName;
  std::string Namespace;
  std::string SelfLink;
  // Given by the server and unique over the cluster's lifetime, unlike a name, which can be used
  // again after deletion.
  std::string UID;
  // An opaque token for detecting concurrent changes. Send it back unchanged with an update; a
  // stale one makes the server answer with a conflict.
  std::string ResourceVersion;
  // Raised by the server when the desired state changes; Condition::ObservedGeneration refers to
  // this number.
  int64_t Generation = 0;
  // Held by value, so "not yet created" is the zero time and not an absent one.
  Time CreationTimestamp;
  // Set by the server once deletion is requested. The object stays visible until its finalizers
  // are gone, so a present time means "being deleted", not "deleted".
  std::optional<Time> DeletionTimestamp;
  std::optional<int64_t> DeletionGracePeriodSeconds;
  std::optional<StringMap> Labels;
  std::optional<StringMap> Annotations;
  std::optional<std::vector<OwnerReference>> OwnerReferences;
  // While an entry remains, the server doesn't remove the object. A controller takes out its own
  // entry when its cleanup is done.
  std::optional<std::vector<std::string>> Finalizers;
  std::string ClusterName;
  std::optional<std::vector<ManagedFieldsEntry>> ManagedFields;

  K8S_DEEP_COPY(ObjectMeta)
  friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

// Metadata of a list as a whole; its items have their own.
struct ListMeta {
  std::string SelfLink;
  // The version the list was read at, from which a watch can go on without missing changes.
  std::string ResourceVersion;
  // Not empty when more items remain. Pass it as ListOptions::Continue to get the next page.
  std::string Continue;
  // Unset means the count is unknown, which is different from zero. With 500 of 1200 items
  // returned, it may be 700.
  std::optional<int64_t> RemainingItemCount;

  K8S_DEEP_COPY(ListMeta)
  friend bool operator==(const ListMeta&, const ListMeta&) = default;
};

// One observed aspect of an object's state. Kubernetes treats Type as the key in a list of
// conditions, so a list should hold one of each type.
struct Condition {
  std::string Type;
  std::string Status;  // "True", "False" or "Unknown"
  // The metadata generation this condition was judged from. With 3 here and an object at
  // generation 5, the condition is out of date.
  int64_t ObservedGeneration = 0;
  // When Status last changed, not when it was last checked. Moving it at each check would make
  // every update a real change.
  Time LastTransitionTime;
  // A single CamelCase word for programs; Message is the text for people.
  std::string Reason;
  std::string Message;

  K8S_DEEP_COPY(Condition)
  friend bool operator==(const Condition&, const Condition&) = default;
};

// Access to the object metadata of any object. Getters of texts, lists and maps return
// references into the object, valid while it lives and is not changed.
class Object {
 public:
  // Virtual, so that an object can be destroyed through a pointer to this interface.
  virtual ~Object() = default;
  virtual const std::string& GetNamespace() const = 0;
  virtual void SetNamespace(std::string value) = 0;
  virtual const std::string& GetName() const = 0;
  virtual void SetName(std::string value) = 0;
  virtual const std::string& GetGenerateName() const = 0;
  virtual void SetGenerateName(std::string value) = 0;
  virtual const std::string& GetUID() const = 0;
  virtual void SetUID(std::string value) = 0;
  virtual const std::string& GetResourceVersion() const = 0;
  virtual void SetResourceVersion(std::string value) = 0;
  virtual int64_t GetGeneration() const = 0;
  virtual void SetGeneration(int64_t value) = 0;
  virtual const std::string& GetSelfLink() const = 0;
  virtual void SetSelfLink(std::string value) = 0;
  // Times and numbers come back by value and stay valid after the object changes, unlike the
  // references from the other getters.
  virtual Time GetCreationTimestamp() const = 0;
  virtual void SetCreationTimestamp(Time value) = 0;
  virtual std::optional<Time> GetDeletionTimestamp() const = 0;
  virtual void SetDeletionTimestamp(std::optional<Time> value) = 0;
  virtual std::optional<int64_t> GetDeletionGracePeriodSeconds() const = 0;
  virtual void SetDeletionGracePeriodSeconds(std::optional<int64_t> value) = 0;
  virtual const std::optional<StringMap>& GetLabels() const = 0;
  // Replaces the whole map and doesn't merge. To add one label, copy the current map, change the
  // copy and set it; an empty optional removes the labels altogether.
  virtual void SetLabels(std::optional<StringMap> value) = 0;
  virtual const std::optional<StringMap>& GetAnnotations() const = 0;
  virtual void SetAnnotations(std::optional<StringMap> value) = 0;
  virtual const std::optional<std::vector<std::string>>& GetFinalizers() const = 0;
  // Also replaces the whole list, so entries of other controllers must be carried over.
  virtual void SetFinalizers(std::optional<std::vector<std::string>> value) = 0;
  virtual const std::optional<std::vector<OwnerReference>>& GetOwnerReferences() const = 0;
  virtual void SetOwnerReferences(std::optional<std::vector<OwnerReference>> value) = 0;
  virtual const std::string& GetClusterName() const = 0;
  virtual void SetClusterName(std::string value) = 0;
  virtual const std::optional<std::vector<ManagedFieldsEntry>>& GetManagedFields() const = 0;
  virtual void SetManagedFields(std::optional<std::vector<ManagedFieldsEntry>> value) = 0;
};

// Access to the list metadata of any list.
class ListInterface {
 public:
  virtual ~ListInterface() = default;
  virtual const std::string& GetResourceVersion() const = 0;
  virtual void SetResourceVersion(std::string value) = 0;
  virtual const std::string& GetSelfLink() const = 0;
  virtual void SetSelfLink(std::string value) = 0;
  virtual const std::string& GetContinue() const = 0;
  virtual void SetContinue(std::string value) = 0;
  // An unset value means the server gave no count.
  virtual std::optional<int64_t> GetRemainingItemCount() const = 0;
  virtual void SetRemainingItemCount(std::optional<int64_t> value) = 0;
};

// Implements the kind accessors of an API object by forwarding to its `TypeMeta` member, and
// its copy as a generic object.
template <typename Derived>
class TypedObject : public runtime::Object {
 public:
  // Copy-constructs the full derived type, so nothing is sliced off, and the caller owns the
  // result. The copy is as deep as Derived's copy constructor makes it.
  std::unique_ptr<runtime::Object> DeepCopyObject() const override {
    return std::make_unique<Derived>(self());
  }
  // Points into this object, so changes made through it alter the object's own TypeMeta, and the
  // pointer must not outlive the object.
  schema::ObjectKind* GetObjectKind() override { return &self().TypeMeta; }
  const schema::ObjectKind* GetObjectKind() const override { return &self().TypeMeta; }
  // Shorthand for callers that know the concrete type; the result is a value, not a view of the
  // object.
  schema::GroupVersionKind GroupVersionKind() const { return self().TypeMeta.GroupVersionKind(); }
  void SetGroupVersionKind(const schema::GroupVersionKind& gvk) {
    self().TypeMeta.SetGroupVersionKind(gvk);
  }

 protected:
  // Protected, so that this class can't be created or copied on its own. Naming the copy
  // constructor removes the implicit default and move operations, which is why all five are
  // listed.
  TypedObject() = default;
  TypedObject(const TypedObject&) = default;
  TypedObject& operator=(const TypedObject&) = default;
  TypedObject(TypedObject&&) = default;
  TypedObject& operator=(TypedObject&&) = default;

 private:
  // The cast is unchecked: Derived must be the very class that inherits from this one, as in
  // "struct Status : TypedObject<Status>". Another class there could compile and give undefined
  // behavior.
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// Implements the metadata interface by forwarding to an `ObjectMeta` member.
template <typename Derived>
class ObjectMetaAccessors : public Object {
 public:
  // Direct access for callers that change several fields at once, without a virtual call for each.
  metav1::ObjectMeta& GetObjectMeta() { return meta(); }
  // LogObjectRef looks for exactly this return type to tell whether an object has metadata; with
  // another type here, its log references would lose namespace and name.
  const metav1::ObjectMeta& GetObjectMeta() const { return meta(); }

  const std::string& GetNamespace() const override { return meta().Namespace; }
  void SetNamespace(std::string v) override { meta().Namespace = std::move(v); }
  const std::string& GetName() const override { return meta().Name; }
  void SetName(std::string v) override { meta().Name = std::move(v); }
  const std::string& GetGenerateName() const override { return meta().GenerateName; }
  void SetGenerateName(std::string v) override { meta().GenerateName = std::move(v); }
  const std::string& GetUID() const override { return meta().UID; }
  void SetUID(std::string v) override { meta().UID = std::move(v); }
  const std::string& GetResourceVersion() const override { return meta().ResourceVersion; }
  void SetResourceVersion(std::string v) override { meta().ResourceVersion = std::move(v); }
  int64_t GetGeneration() const override { return meta().Generation; }
  void SetGeneration(int64_t v) override { meta().Generation = v; }
  const std::string& GetSelfLink() const override { return meta().SelfLink; }
  void SetSelfLink(std::string v) override { meta().SelfLink = std::move(v); }
  Time GetCreationTimestamp() const override { return meta().CreationTimestamp; }
  void SetCreationTimestamp(Time v) override { meta().CreationTimestamp = v; }
  std::optional<Time> GetDeletionTimestamp() const override { return meta().DeletionTimestamp; }
  void SetDeletionTimestamp(std::optional<Time> v) override { meta().DeletionTimestamp = v; }
  std::optional<int64_t> GetDeletionGracePeriodSeconds() const override {
    return meta().DeletionGracePeriodSeconds;
  }
  void SetDeletionGracePeriodSeconds(std::optional<int64_t> v) override {
    meta().DeletionGracePeriodSeconds = v;
  }
  const std::optional<StringMap>& GetLabels() const override { return meta().Labels; }
  void SetLabels(std::optional<StringMap> v) override { meta().Labels = std::move(v); }
  const std::optional<StringMap>& GetAnnotations() const override { return meta().Annotations; }
  void SetAnnotations(std::optional<StringMap> v) override { meta().Annotations = std::move(v); }
  const std::optional<std::vector<std::string>>& GetFinalizers() const override {
    return meta().Finalizers;
  }
  void SetFinalizers(std::optional<std::vector<std::string>> v) override {
    meta().Finalizers = std::move(v);
  }
  const std::optional<std::vector<OwnerReference>>& GetOwnerReferences() const override {
    return meta().OwnerReferences;
  }
  void SetOwnerReferences(std::optional<std::vector<OwnerReference>> v) override {
    meta().OwnerReferences = std::move(v);
  }
  const std::string& GetClusterName() const override { return meta().ClusterName; }
  void SetClusterName(std::string v) override { meta().ClusterName = std::move(v); }
  const std::optional<std::vector<ManagedFieldsEntry>>& GetManagedFields() const override {
    return meta().ManagedFields;
  }
  void SetManagedFields(std::optional<std::vector<ManagedFieldsEntry>> v) override {
    meta().ManagedFields = std::move(v);
  }

 protected:
  // Protected and listed in full for the same reasons as in TypedObject.
  ObjectMetaAccessors() = default;
  ObjectMetaAccessors(const ObjectMetaAccessors&) = default;
  ObjectMetaAccessors& operator=(const ObjectMetaAccessors&) = default;
  ObjectMetaAccessors(ObjectMetaAccessors&&) = default;
  ObjectMetaAccessors& operator=(ObjectMetaAccessors&&) = default;

 private:
  // Derived must have a member named ObjectMeta, of that type. Derived is still incomplete while
  // its bases are set up; the cast works because function bodies are compiled later, when the
  // member is known.
  metav1::ObjectMeta& meta() { return static_cast<Derived&>(*this).ObjectMeta; }
  const metav1::ObjectMeta& meta() const { return static_cast<const Derived&>(*this).ObjectMeta; }
};

// Implements the list interface by forwarding to a `ListMeta` member.
template <typename Derived>
class ListMetaAccessors : public ListInterface {
 public:
  // The mutable form changes the list in place, just as the setters do.
  metav1::ListMeta& GetListMeta() { return meta(); }
  const metav1::ListMeta& GetListMeta() const { return meta(); }

  const std::string& GetResourceVersion() const override { return meta().ResourceVersion; }
  void SetResourceVersion(std::string v) override { meta().ResourceVersion = std::move(v); }
  const std::string& GetSelfLink() const override { return meta().SelfLink; }
  void SetSelfLink(std::string v) override { meta().SelfLink = std::move(v); }
  const std::string& GetContinue() const override { return meta().Continue; }
  void SetContinue(std::string v) override { meta().Continue = std::move(v); }
  std::optional<int64_t> GetRemainingItemCount() const override {
    return meta().RemainingItemCount;
  }
  void SetRemainingItemCount(std::optional<int64_t> v) override { meta().RemainingItemCount = v; }

 protected:
  ListMetaAccessors() = default;
  ListMetaAccessors(const ListMetaAccessors&) = default;
  ListMetaAccessors& operator=(const ListMetaAccessors&) = default;
  ListMetaAccessors(ListMetaAccessors&&) = default;
  ListMetaAccessors& operator=(ListMetaAccessors&&) = default;

 private:
  // The same unchecked cast as above, here to a member named ListMeta.
  metav1::ListMeta& meta() { return static_cast<Derived&>(*this).ListMeta; }
  const metav1::ListMeta& meta() const { return static_cast<const Derived&>(*this).ListMeta; }
};

// The kinds every group version carries. Only what identifies them is kept.
struct WatchEvent : TypedObject<WatchEvent> {
  // The name under which the scheme knows the type. It doesn't fill TypeMeta, which starts out
  // empty in a new object.
  static constexpr std::string_view kKind = "WatchEvent";
  // The member name is a fixed part of the pattern: TypedObject and LoggableObject both look for
  // TypeMeta. As it hides the type's name, the type is written with its namespace.
  metav1::TypeMeta TypeMeta;
  std::string Type;        // "ADDED", "MODIFIED", "DELETED", "ERROR", "BOOKMARK"
  // Parsed each time the event is written. Empty, malformed or too deeply nested text doesn't fail
  // the write but appears as null.
  std::string ObjectJSON;  // the object as JSON text
};
// The in-memory watch event, known under the internal version of a group.
struct InternalEvent : TypedObject<InternalEvent> {
  // The same text as WatchEvent::kKind on purpose of the lookup by version: kind alone can't tell
  // the two types apart.
  static constexpr std::string_view kKind = "WatchEvent";
  metav1::TypeMeta TypeMeta;
  std::string Type;
};
struct ListOptions : TypedObject<ListOptions> {
  static constexpr std::string_view kKind = "ListOptions";
  metav1::TypeMeta TypeMeta;
  std::string LabelSelector;
  std::string FieldSelector;
  // Turns a list request into a stream of changes.
  bool Watch = false;
  std::string ResourceVersion;
  // Unset leaves the duration to the server, so it isn't the same as zero.
  std::optional<int64_t> TimeoutSeconds;
  // The most items wanted in one page; 0 sets no limit.
  int64_t Limit = 0;
  // The token from the previous page's ListMeta. The selectors must stay the same between pages.
  std::string Continue;
};
struct GetOptions : TypedObject<GetOptions> {
  static constexpr std::string_view kKind = "GetOptions";
  metav1::TypeMeta TypeMeta;
  std::string ResourceVersion;
};
struct DeleteOptions : TypedObject<DeleteOptions> {
  static constexpr std::string_view kKind = "DeleteOptions";
  metav1::TypeMeta TypeMeta;
  // Zero asks for deletion at once, while unset takes the default of the kind being deleted.
  std::optional<int64_t> GracePeriodSeconds;
  // "Orphan", "Background" or "Foreground": what happens to the dependents of the deleted object.
  std::optional<std::string> PropagationPolicy;
  // "All" runs every stage of the request without storing the result.
  std::optional<std::vector<std::string>> DryRun;
};
// Shares one field table template with UpdateOptions, so a member added to just one of them needs
// a table of its own in order to be written.
struct CreateOptions : TypedObject<CreateOptions> {
  static constexpr std::string_view kKind = "CreateOptions";
  metav1::TypeMeta TypeMeta;
  std::optional<std::vector<std::string>> DryRun;
  std::string FieldManager;
};
struct UpdateOptions : TypedObject<UpdateOptions> {
  static constexpr std::string_view kKind = "UpdateOptions";
  metav1::TypeMeta TypeMeta;
  std::optional<std::vector<std::string>> DryRun;
  std::string FieldManager;
};
struct PatchOptions : TypedObject<PatchOptions> {
  static constexpr std::string_view kKind = "PatchOptions";
  metav1::TypeMeta TypeMeta;
  std::optional<std::vector<std::string>> DryRun;
  // For apply requests: true takes over fields that another manager owns instead of failing with a
  // conflict.
  std::optional<bool> Force;
  std::string FieldManager;
};
struct Status : TypedObject<Status> {
  static constexpr std::string_view kKind = "Status";
  metav1::TypeMeta TypeMeta;
  // Plain data: Status doesn't derive from ListMetaAccessors, so it can't be passed as a
  // ListInterface.
  metav1::ListMeta ListMeta;
  std::string Outcome;  // "Success" or "Failure" (the Go field "status")
  std::string Message;
  // A short word for programs, such as "NotFound". Decide on this and not on Message, whose
  // wording may change.
  std::string Reason;
  // The HTTP status code, such as 404 for "NotFound".
  int32_t Code = 0;
};
struct APIVersions : TypedObject<APIVersions> {
  static constexpr std::string_view kKind = "APIVersions";
  metav1::TypeMeta TypeMeta;
  std::vector<std::string> Versions;
};
// The same version twice: GroupVersion "apps/v1" goes with Version "v1". It is a nested value
// without type metadata, so it is no object for a scheme.
struct GroupVersionForDiscovery {
  std::string GroupVersion;
  std::string Version;
};
struct APIGroup : TypedObject<APIGroup> {
  static constexpr std::string_view kKind = "APIGroup";
  metav1::TypeMeta TypeMeta;
  std::string Name;
  std::vector<GroupVersionForDiscovery> Versions;
  // The version clients should use when they have no reason to choose another.
  GroupVersionForDiscovery PreferredVersion;
};
struct APIGroupList : TypedObject<APIGroupList> {
  static constexpr std::string_view kKind = "APIGroupList";
  metav1::TypeMeta TypeMeta;
  std::vector<APIGroup> Groups;
};
// Describes one served resource; the group version is given once, by the list that holds it.
struct APIResource {
  // The plural used in paths, with a subresource after a slash, as in "deployments/status".
  std::string Name;
  bool Namespaced = false;
  std::string Kind;
  // The operations the resource supports, such as "get", "list" and "watch".
  std::vector<std::string> Verbs;
};
struct APIResourceList : TypedObject<APIResourceList> {
  static constexpr std::string_view kKind = "APIResourceList";
  metav1::TypeMeta TypeMeta;
  std::string GroupVersion;
  std::vector<APIResource> APIResources;
};

// Registers the meta kinds that every group version carries: the watch event (also under
// the group's internal version), the request options, and the status and discovery kinds as
// unversioned kinds.
errors::Error AddToGroupVersion(runtime::Scheme& scheme, const schema::GroupVersion& gv);

// A registration step that adds the kinds T... (by T::kKind) and the meta kinds to `gv`.
template <typename... T>
runtime::SchemeBuilder::Step KnownTypesStep(schema::GroupVersion gv) {
  // The step runs later, when a scheme is being built, so it owns its copy of gv. The lambda
  // doesn't change that copy and can be run on several schemes.
  return [gv = std::move(gv)](runtime::Scheme& scheme) -> errors::Error {
    // The caller's kinds go first; if one is refused, the meta kinds are not tried.
    if (errors::Error err = scheme.AddKnownTypes<T...>(gv)) return err;
    return AddToGroupVersion(scheme, gv);
  };
}

// JSON.
void Write(json::Writer& w, const OwnerReference& v);
// The pointer parameter only selects the overload by type and carries no object, so a null pointer
// of the right type will do.
const codec::Reader& ReaderFor(const OwnerReference*);
// A true nullable makes the schema accept null as well.
void WriteSchema(json::Writer& w, const OwnerReference*, bool nullable);
void Write(json::Writer& w, const FieldsV1& v);
const codec::Reader& ReaderFor(const FieldsV1*);
// Any JSON value, kept as the API server sent it.
void WriteSchema(json::Writer& w, const FieldsV1*, bool nullable);
void Write(json::Writer& w, const ManagedFieldsEntry& v);
const codec::Reader& ReaderFor(const ManagedFieldsEntry*);
void WriteSchema(json::Writer& w, const ManagedFieldsEntry*, bool nullable);
void Write(json::Writer& w, const ObjectMeta& v);
const codec::Reader& ReaderFor(const ObjectMeta*);
void WriteSchema(json::Writer& w, const ObjectMeta*, bool nullable);
void Write(json::Writer& w, const ListMeta& v);
const codec::Reader& ReaderFor(const ListMeta*);
void WriteSchema(json::Writer& w, const ListMeta*, bool nullable);
void Write(json::Writer& w, const Condition& v);
const codec::Reader& ReaderFor(const Condition*);
void WriteSchema(json::Writer& w, const Condition*, bool nullable);
// From here on the kinds have a writer but no reader or schema: they can be sent or logged, not
// decoded through this header.
void Write(json::Writer& w, const WatchEvent& v);
void Write(json::Writer& w, const InternalEvent& v);
void Write(json::Writer& w, const ListOptions& v);
void Write(json::Writer& w, const GetOptions& v);
void Write(json::Writer& w, const DeleteOptions& v);
void Write(json::Writer& w, const CreateOptions& v);
void Write(json::Writer& w, const UpdateOptions& v);
void Write(json::Writer& w, const PatchOptions& v);
void Write(json::Writer& w, const Status& v);
void Write(json::Writer& w, const APIVersions& v);
void Write(json::Writer& w, const GroupVersionForDiscovery& v);
void Write(json::Writer& w, const APIGroup& v);
void Write(json::Writer& w, const APIGroupList& v);
void Write(json::Writer& w, const APIResource& v);
void Write(json::Writer& w, const APIResourceList& v);

// Objects as log values. An object type with type metadata and a JSON writer, here or in its
// own namespace, is found through its base classes: the pairs of a call show a reference to
// the object (kind, namespace and name), fixed pairs its JSON form.
template <typename T>
concept LoggableObject = std::derived_from<T, runtime::Object> &&
    requires(const T& object, json::Writer& w) {
  { object.TypeMeta } -> std::convertible_to<const metav1::TypeMeta&>;
  // Unqualified on purpose of lookup: the call also finds a Write in the namespace of T, so types
  // declared elsewhere qualify without a change here.
  Write(w, object);
};

// Builds a short reference without writing the object as JSON, so its cost doesn't grow with the
// object.
template <LoggableObject T>
logging::ObjectRef LogObjectRef(const T& object) {
  // "apps/v1" gives group "apps" and version "v1".
  const schema::GroupVersionRef gv = schema::SplitAPIVersion(object.TypeMeta.APIVersion);
  // The fields are filled by position, the last two being namespace and name, which stay empty
  // unless set below.
  logging::ObjectRef ref{gv.Group, gv.Version, object.TypeMeta.Kind, {}, {}};
  // Lists and the meta kinds have no object metadata: no namespace and an empty name.
  if constexpr (requires {
                  { object.GetObjectMeta() } -> std::same_as<const metav1::ObjectMeta&>;
                }) {
    // The object is const, so the const accessor is the one tested. The test is made at compile
    // time, and types without the accessor never compile these two lines.
    ref.name_space = object.GetObjectMeta().Namespace;
    ref.name = object.GetObjectMeta().Name;
  }
  return ref;
}

template <LoggableObject T>
void WriteLogJson(json::Writer& w, const T& object) {
  // Picks the writer by the static type T; a call through a base class reference would not reach
  // the derived type's writer.
  Write(w, object);
}

}  // namespace k8s::metav1
