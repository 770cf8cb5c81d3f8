/*
 * Gives the metadata types their JSON form and registers the common kinds with a scheme. Constant
 * field tables pair JSON keys with struct members and say which keys may be left out. Records that
 * are also read back hand their table to a macro, while the option, status and discovery kinds
 * pass theirs to a generic record writer. Managed-field sets and watch events carry JSON as text
 * and so have writers of their own. Kinds with type metadata take its two keys inline from one
 * shared table.
 */
#include "platform/k8s/meta.h"

#include <boost/json/parse.hpp>

#include "platform/k8s/record.h"

namespace k8s::metav1 {

using codec::Always;
using codec::Fields;
using codec::Inline;
using codec::OmitEmpty;

// Group and version are stored as one text, in the Kubernetes form "apps/v1", so both change
// together here.
void TypeMeta::SetGroupVersionKind(const schema::GroupVersionKind& gvk) {
  APIVersion = gvk.GroupVersionOf().String();
  Kind = gvk.Kind;
}

// The parts are worked out from the two texts at each call, so a direct change to either member
// shows at once.
schema::GroupVersionKind TypeMeta::GroupVersionKind() const {
  return schema::FromAPIVersionAndKind(APIVersion, Kind);
}

// Stops at the first error and returns it. Kinds added before that point are not taken out again,
// so a scheme that failed here is partly filled.
errors::Error AddToGroupVersion(runtime::Scheme& scheme, const schema::GroupVersion& gv) {
  if (errors::Error err = scheme.AddKnownTypeWithName<WatchEvent>(gv.WithKind(WatchEvent::kKind))) {
    return err;
  }
  // InternalEvent has the same kind text as WatchEvent, "WatchEvent". Registering it under the
  // group's internal version keeps the two C++ types apart in the scheme.
  schema::GroupVersion internal{gv.Group, std::string(runtime::kAPIVersionInternal)};
  if (errors::Error err =
          scheme.AddKnownTypeWithName<InternalEvent>(internal.WithKind(InternalEvent::kKind))) {
    return err;
  }
  if (errors::Error err = scheme.AddKnownTypes<ListOptions, GetOptions, DeleteOptions,
                                               CreateOptions, UpdateOptions, PatchOptions>(gv)) {
    return err;
  }
  // These go under one fixed group version, not gv. Calls for two versions of a group therefore
  // add the same five types twice.
  return scheme.AddUnversionedTypes<Status, APIVersions, APIGroupList, APIGroup, APIResourceList>(
      runtime::kUnversioned);
}

namespace {

// The four keys that identify the owner are written even when empty. The two flags may be left
// out.
constexpr auto kOwnerReferenceFields = Fields<OwnerReference>(
    Always("apiVersion", &OwnerReference::APIVersion), Always("kind", &OwnerReference::Kind),
    Always("name", &OwnerReference::Name), Always("uid", &OwnerReference::UID),
    OmitEmpty("controller", &OwnerReference::Controller),
    OmitEmpty("blockOwnerDeletion", &OwnerReference::BlockOwnerDeletion));

constexpr auto kManagedFieldsEntryFields =
    Fields<ManagedFieldsEntry>(OmitEmpty("manager", &ManagedFieldsEntry::Manager),
                               OmitEmpty("operation", &ManagedFieldsEntry::Operation),
                               OmitEmpty("apiVersion", &ManagedFieldsEntry::APIVersion),
                               OmitEmpty("time", &ManagedFieldsEntry::Time),
                               OmitEmpty("fieldsType", &ManagedFieldsEntry::FieldsType),
                               OmitEmpty("fieldsV1", &ManagedFieldsEntry::FieldsV1),
                               OmitEmpty("subresource", &ManagedFieldsEntry::Subresource));

// Labels, annotations and the lists are optional members, so an absent one is distinct from an
// empty one in memory.
constexpr auto kObjectMetaFields = Fields<ObjectMeta>(
    OmitEmpty("name", &ObjectMeta::Name), OmitEmpty("generateName", &ObjectMeta::GenerateName),
    OmitEmpty("namespace", &ObjectMeta::Namespace), OmitEmpty("selfLink", &ObjectMeta::SelfLink),
    OmitEmpty("uid", &ObjectMeta::UID), OmitEmpty("resourceVersion", &ObjectMeta::ResourceVersion),
    OmitEmpty("generation", &ObjectMeta::Generation),
    // A time held by value is never left out: Kubernetes writes "creationTimestamp":null.
    Always("creationTimestamp", &ObjectMeta::CreationTimestamp),
    OmitEmpty("deletionTimestamp", &ObjectMeta::DeletionTimestamp),
    OmitEmpty("deletionGracePeriodSeconds", &ObjectMeta::DeletionGracePeriodSeconds),
    OmitEmpty("labels", &ObjectMeta::Labels), OmitEmpty("annotations", &ObjectMeta::Annotations),
    OmitEmpty("ownerReferences", &ObjectMeta::OwnerReferences),
    OmitEmpty("finalizers", &ObjectMeta::Finalizers),
    OmitEmpty("clusterName", &ObjectMeta::ClusterName),
    OmitEmpty("managedFields", &ObjectMeta::ManagedFields));

constexpr auto kListMetaFields =
    Fields<ListMeta>(OmitEmpty("selfLink", &ListMeta::SelfLink),
                     OmitEmpty("resourceVersion", &ListMeta::ResourceVersion),
                     OmitEmpty("continue", &ListMeta::Continue),
                     OmitEmpty("remainingItemCount", &ListMeta::RemainingItemCount));

// The transition time is held by value and so always written, like the creation time above: a zero
// time appears as null.
constexpr auto kConditionFields =
    Fields<Condition>(Always("type", &Condition::Type), Always("status", &Condition::Status),
                      OmitEmpty("observedGeneration", &Condition::ObservedGeneration),
                      Always("lastTransitionTime", &Condition::LastTransitionTime),
                      Always("reason", &Condition::Reason), Always("message", &Condition::Message));

}  // namespace

// These five types have Write, ReaderFor and WriteSchema declared in the header, and the macro
// ties all three to one table. A key changed in a table thus changes for reading, writing and the
// schema together. FieldsV1 has no table, since its content is free JSON, and is written out by
// hand below.
K8S_CODEC_RECORD(OwnerReference, kOwnerReferenceFields)
K8S_CODEC_RECORD(ManagedFieldsEntry, kManagedFieldsEntryFields)
K8S_CODEC_RECORD(ObjectMeta, kObjectMetaFields)
K8S_CODEC_RECORD(ListMeta, kListMetaFields)
K8S_CODEC_RECORD(Condition, kConditionFields)

void Write(json::Writer& w, const FieldsV1& v) {
  // The text is JSON as it was read, compacted; absent text is null.
  if (v.Raw.empty()) {
    // The caller may already have written a key, so some value must follow it or the document
    // would be malformed.
    w.Null();
    return;
  }
  // Nothing here parses the text. Code that fills Raw itself must store one complete JSON value,
  // or the surrounding document breaks.
  w.Raw(v.Raw);
}

// The pointer only selects the overload and is not read. No "type" is given, and the extension key
// tells the API server to keep fields the schema doesn't list instead of pruning them. With
// nullable set the result is {"nullable":true,"x-kubernetes-preserve-unknown-fields":true}.
[[gnu::cold]] void WriteSchema(json::Writer& w, const FieldsV1*, bool nullable) {
  w.BeginObject();
  if (nullable) {
    w.PlainKey("nullable");
    w.Bool(true);
  }
  w.PlainKey("x-kubernetes-preserve-unknown-fields");
  w.Bool(true);
  w.EndObject();
}

// The text is kept as received, only compacted: a managed-fields set is the API server's to
// interpret, and re-encoding would change its numbers (1.50, 12345678901234567890123).
const codec::Reader& ReaderFor(const FieldsV1*) {
  // The member pointer tells the shared raw-text reader where to put the text, so nothing but Raw
  // is filled.
  return codec::RawTextReading<FieldsV1, &FieldsV1::Raw>::kReader;
}

// The meta kinds, with the keys Kubernetes gives the fields they keep. They are only written.

namespace {

// The "object" key is missing from this table because its value comes from JSON text; the writer
// below adds it after these members.
constexpr auto kWatchEventFields = Fields<WatchEvent>(
    Inline(&WatchEvent::TypeMeta, kTypeMetaFields), Always("type", &WatchEvent::Type));

// "Type" has a capital here, unlike the "type" of WatchEvent, and so has the "Object" key its
// writer adds.
constexpr auto kInternalEventFields = Fields<InternalEvent>(
    Inline(&InternalEvent::TypeMeta, kTypeMetaFields), Always("Type", &InternalEvent::Type));

constexpr auto kListOptionsFields = Fields<ListOptions>(
    Inline(&ListOptions::TypeMeta, kTypeMetaFields),
    OmitEmpty("labelSelector", &ListOptions::LabelSelector),
    OmitEmpty("fieldSelector", &ListOptions::FieldSelector),
    OmitEmpty("watch", &ListOptions::Watch),
    OmitEmpty("resourceVersion", &ListOptions::ResourceVersion),
    OmitEmpty("timeoutSeconds", &ListOptions::TimeoutSeconds),
    OmitEmpty("limit", &ListOptions::Limit), OmitEmpty("continue", &ListOptions::Continue));

constexpr auto kGetOptionsFields =
    Fields<GetOptions>(Inline(&GetOptions::TypeMeta, kTypeMetaFields),
                       OmitEmpty("resourceVersion", &GetOptions::ResourceVersion));

constexpr auto kDeleteOptionsFields =
    Fields<DeleteOptions>(Inline(&DeleteOptions::TypeMeta, kTypeMetaFields),
                          OmitEmpty("gracePeriodSeconds", &DeleteOptions::GracePeriodSeconds),
                          OmitEmpty("propagationPolicy", &DeleteOptions::PropagationPolicy),
                          OmitEmpty("dryRun", &DeleteOptions::DryRun));

// Create and update options have the same members, so one template makes both tables. Member
// pointers differ by type, hence one instance for each T, which must have TypeMeta, DryRun and
// FieldManager.
template <typename T>
constexpr auto kWriteOptionsFields = Fields<T>(Inline(&T::TypeMeta, kTypeMetaFields),
                                               OmitEmpty("dryRun", &T::DryRun),
                                               OmitEmpty("fieldManager", &T::FieldManager));

constexpr auto kPatchOptionsFields = Fields<PatchOptions>(
    Inline(&PatchOptions::TypeMeta, kTypeMetaFields), OmitEmpty("dryRun", &PatchOptions::DryRun),
    OmitEmpty("force", &PatchOptions::Force),
    OmitEmpty("fieldManager", &PatchOptions::FieldManager));

// "metadata" is written even when the list metadata is empty. The key "status" comes from the
// member Outcome.
constexpr auto kStatusFields = Fields<Status>(
    Inline(&Status::TypeMeta, kTypeMetaFields), Always("metadata", &Status::ListMeta),
    OmitEmpty("status", &Status::Outcome), OmitEmpty("message", &Status::Message),
    OmitEmpty("reason", &Status::Reason), OmitEmpty("code", &Status::Code));

constexpr auto kAPIVersionsFields = Fields<APIVersions>(
    Inline(&APIVersions::TypeMeta, kTypeMetaFields), Always("versions", &APIVersions::Versions));

constexpr auto kGroupVersionForDiscoveryFields = Fields<GroupVersionForDiscovery>(
    Always("groupVersion", &GroupVersionForDiscovery::GroupVersion),
    Always("version", &GroupVersionForDiscovery::Version));

// "preferredVersion" is written even when no preferred version was set.
constexpr auto kAPIGroupFields =
    Fields<APIGroup>(Inline(&APIGroup::TypeMeta, kTypeMetaFields), Always("name", &APIGroup::Name),
                     Always("versions", &APIGroup::Versions),
                     Always("preferredVersion", &APIGroup::PreferredVersion));

constexpr auto kAPIGroupListFields = Fields<APIGroupList>(
    Inline(&APIGroupList::TypeMeta, kTypeMetaFields), Always("groups", &APIGroupList::Groups));

constexpr auto kAPIResourceFields = Fields<APIResource>(
    Always("name", &APIResource::Name), Always("namespaced", &APIResource::Namespaced),
    Always("kind", &APIResource::Kind), Always("verbs", &APIResource::Verbs));

// The key is "resources" although the member is APIResources.
constexpr auto kAPIResourceListFields =
    Fields<APIResourceList>(Inline(&APIResourceList::TypeMeta, kTypeMetaFields),
                            Always("groupVersion", &APIResourceList::GroupVersion),
                            Always("resources", &APIResourceList::APIResources));

}  // namespace

// Opens and closes the object itself, because WriteMembers writes just the table's members and
// leaves room for the extra key. The whole-record writers below use WriteRecord instead.
void Write(json::Writer& w, const WatchEvent& v) {
  w.BeginObject();
  codec::WriteMembers(w, v, kWatchEventFields);
  w.PlainKey("object");
  // The object's text is written as the value it holds; text that is no JSON as null.
  boost::json::parse_options options;
  // Replaces the parser's own default limit with the codec's. Text nested deeper than this fails
  // to parse and is written as null.
  options.max_depth = codec::kMaxDepth;
  boost::system::error_code ec;
  // Unlike FieldsV1, the text passes through parsed values, so the spelling of a number such as
  // 1.50 is not preserved. Empty text is a parse error too.
  const boost::json::value object = boost::json::parse(v.ObjectJSON, ec, {}, options);
  if (ec) {
    w.Null();
  } else {
    // Keeps the members in the order the text had them.
    json::WriteValue(w, object, json::KeyOrder::kAsGiven);
  }
  w.EndObject();
}

// The type holds no object, so the key is written with null to keep the event's shape.
void Write(json::Writer& w, const InternalEvent& v) {
  w.BeginObject();
  codec::WriteMembers(w, v, kInternalEventFields);
  w.PlainKey("Object");
  w.Null();
  w.EndObject();
}

void Write(json::Writer& w, const ListOptions& v) { codec::WriteRecord(w, v, kListOptionsFields); }
void Write(json::Writer& w, const GetOptions& v) { codec::WriteRecord(w, v, kGetOptionsFields); }
void Write(json::Writer& w, const DeleteOptions& v) {
  codec::WriteRecord(w, v, kDeleteOptionsFields);
}
void Write(json::Writer& w, const CreateOptions& v) {
  // The type argument must match v, as the table's member pointers belong to that type.
  codec::WriteRecord(w, v, kWriteOptionsFields<CreateOptions>);
}
void Write(json::Writer& w, const UpdateOptions& v) {
  codec::WriteRecord(w, v, kWriteOptionsFields<UpdateOptions>);
}
void Write(json::Writer& w, const PatchOptions& v) {
  codec::WriteRecord(w, v, kPatchOptionsFields);
}
void Write(json::Writer& w, const Status& v) { codec::WriteRecord(w, v, kStatusFields); }
void Write(json::Writer& w, const APIVersions& v) { codec::WriteRecord(w, v, kAPIVersionsFields); }
void Write(json::Writer& w, const GroupVersionForDiscovery& v) {
  codec::WriteRecord(w, v, kGroupVersionForDiscoveryFields);
}
void Write(json::Writer& w, const APIGroup& v) { codec::WriteRecord(w, v, kAPIGroupFields); }
void Write(json::Writer& w, const APIGroupList& v) {
  codec::WriteRecord(w, v, kAPIGroupListFields);
}
void Write(json::Writer& w, const APIResource& v) { codec::WriteRecord(w, v, kAPIResourceFields); }
void Write(json::Writer& w, const APIResourceList& v) {
  codec::WriteRecord(w, v, kAPIResourceListFields);
}

}  // namespace k8s::metav1
