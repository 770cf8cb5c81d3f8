#include "platform/k8s/meta.h"

namespace k8s::metav1 {

using codec::Always;
using codec::OmitEmpty;
using codec::Path;
using codec::ReadObject;

void TypeMeta::SetGroupVersionKind(const schema::GroupVersionKind& gvk) {
  APIVersion = gvk.GroupVersionOf().String();
  Kind = gvk.Kind;
}

schema::GroupVersionKind TypeMeta::GroupVersionKind() const {
  return schema::FromAPIVersionAndKind(APIVersion, Kind);
}

errors::Error AddToGroupVersion(runtime::Scheme& scheme, const schema::GroupVersion& gv) {
  if (errors::Error err = scheme.AddKnownTypeWithName<WatchEvent>(gv.WithKind(WatchEvent::kKind))) {
    return err;
  }
  schema::GroupVersion internal{gv.Group, std::string(runtime::kAPIVersionInternal)};
  if (errors::Error err =
          scheme.AddKnownTypeWithName<InternalEvent>(internal.WithKind(InternalEvent::kKind))) {
    return err;
  }
  if (errors::Error err = scheme.AddKnownTypes<ListOptions, GetOptions, DeleteOptions,
                                               CreateOptions, UpdateOptions, PatchOptions>(gv)) {
    return err;
  }
  return scheme.AddUnversionedTypes<Status, APIVersions, APIGroupList, APIGroup, APIResourceList>(
      runtime::kUnversioned);
}

void WriteInline(json::Writer& w, const TypeMeta& v) {
  OmitEmpty(w, "kind", v.Kind);
  OmitEmpty(w, "apiVersion", v.APIVersion);
}

bool IsInlineField(std::string_view key) {
  return codec::Is(key, "kind") || codec::Is(key, "apiVersion");
}

namespace {
template <typename Src>
auto ReadInlineFields(std::string_view key, Src& v, const Path& path, TypeMeta& out) {
  if (codec::Is(key, "kind")) return codec::Read(v, path, out.Kind);
  return codec::Read(v, path, out.APIVersion);
}
}  // namespace

errors::Error ReadInline(std::string_view key, const boost::json::value& v, const Path& path,
                         TypeMeta& out) {
  return ReadInlineFields(key, v, path, out);
}
void ReadInline(std::string_view key, codec::Pull& v, const Path& path, TypeMeta& out) {
  ReadInlineFields(key, v, path, out);
}

void Write(json::Writer& w, const OwnerReference& v) {
  w.BeginObject();
  Always(w, "apiVersion", v.APIVersion);
  Always(w, "kind", v.Kind);
  Always(w, "name", v.Name);
  Always(w, "uid", v.UID);
  OmitEmpty(w, "controller", v.Controller);
  OmitEmpty(w, "blockOwnerDeletion", v.BlockOwnerDeletion);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, OwnerReference& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "apiVersion")) return Read(f, p, out.APIVersion);
    if (codec::Is(k, "kind")) return Read(f, p, out.Kind);
    if (codec::Is(k, "name")) return Read(f, p, out.Name);
    if (codec::Is(k, "uid")) return Read(f, p, out.UID);
    if (codec::Is(k, "controller")) return Read(f, p, out.Controller);
    if (codec::Is(k, "blockOwnerDeletion")) return Read(f, p, out.BlockOwnerDeletion);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, OwnerReference& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, OwnerReference& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const FieldsV1& v) {
  // The text is JSON as it was read, compacted; absent text is null.
  if (v.Raw.empty()) {
    w.Null();
    return;
  }
  w.Raw(v.Raw);
}

// The text is kept as received, only compacted: a managed-fields set is the API server's to
// interpret, and re-encoding would change its numbers (1.50, 12345678901234567890123).
errors::Error Read(const boost::json::value& v, const Path&, FieldsV1& out) {
  if (v.is_null()) return {};
  out.Raw.clear();
  if (std::string_view text = codec::SourceText(v); !text.empty()) {
    json::AppendCompact(out.Raw, text, json::kStandardEscapes);
    return {};
  }
  // A tree that did not come from a document here: its own form is all there is.
  json::Writer w(out.Raw, json::WriterOptions{json::kStandardEscapes, json::FloatForm::kStandard});
  codec::WriteValue(w, v);
  return {};
}
void Read(codec::Pull& r, const Path&, FieldsV1& out) {
  if (r.TakeNull()) return;
  std::string_view text;
  if (!r.Raw(text)) return;
  out.Raw.clear();
  json::AppendCompact(out.Raw, text, json::kStandardEscapes);
}

void Write(json::Writer& w, const ManagedFieldsEntry& v) {
  w.BeginObject();
  OmitEmpty(w, "manager", v.Manager);
  OmitEmpty(w, "operation", v.Operation);
  OmitEmpty(w, "apiVersion", v.APIVersion);
  OmitEmpty(w, "time", v.Time);
  OmitEmpty(w, "fieldsType", v.FieldsType);
  OmitEmpty(w, "fieldsV1", v.FieldsV1);
  OmitEmpty(w, "subresource", v.Subresource);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ManagedFieldsEntry& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "manager")) return Read(f, p, out.Manager);
    if (codec::Is(k, "operation")) return Read(f, p, out.Operation);
    if (codec::Is(k, "apiVersion")) return Read(f, p, out.APIVersion);
    if (codec::Is(k, "time")) return Read(f, p, out.Time);
    if (codec::Is(k, "fieldsType")) return Read(f, p, out.FieldsType);
    if (codec::Is(k, "fieldsV1")) return Read(f, p, out.FieldsV1);
    if (codec::Is(k, "subresource")) return Read(f, p, out.Subresource);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, ManagedFieldsEntry& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, ManagedFieldsEntry& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const ObjectMeta& v) {
  w.BeginObject();
  OmitEmpty(w, "name", v.Name);
  OmitEmpty(w, "generateName", v.GenerateName);
  OmitEmpty(w, "namespace", v.Namespace);
  OmitEmpty(w, "selfLink", v.SelfLink);
  OmitEmpty(w, "uid", v.UID);
  OmitEmpty(w, "resourceVersion", v.ResourceVersion);
  OmitEmpty(w, "generation", v.Generation);
  // A time held by value is never left out: Kubernetes writes "creationTimestamp":null.
  Always(w, "creationTimestamp", v.CreationTimestamp);
  OmitEmpty(w, "deletionTimestamp", v.DeletionTimestamp);
  OmitEmpty(w, "deletionGracePeriodSeconds", v.DeletionGracePeriodSeconds);
  OmitEmpty(w, "labels", v.Labels);
  OmitEmpty(w, "annotations", v.Annotations);
  OmitEmpty(w, "ownerReferences", v.OwnerReferences);
  OmitEmpty(w, "finalizers", v.Finalizers);
  OmitEmpty(w, "clusterName", v.ClusterName);
  OmitEmpty(w, "managedFields", v.ManagedFields);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ObjectMeta& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    switch (k.size()) {
      case 3:
        if (codec::Is(k, "uid")) return Read(f, p, out.UID);
        break;
      case 4:
        if (codec::Is(k, "name")) return Read(f, p, out.Name);
        break;
      case 6:
        if (codec::Is(k, "labels")) return Read(f, p, out.Labels);
        break;
      case 8:
        if (codec::Is(k, "selfLink")) return Read(f, p, out.SelfLink);
        break;
      case 9:
        if (codec::Is(k, "namespace")) return Read(f, p, out.Namespace);
        break;
      case 10:
        if (codec::Is(k, "generation")) return Read(f, p, out.Generation);
        if (codec::Is(k, "finalizers")) return Read(f, p, out.Finalizers);
        break;
      case 11:
        if (codec::Is(k, "annotations")) return Read(f, p, out.Annotations);
        if (codec::Is(k, "clusterName")) return Read(f, p, out.ClusterName);
        break;
      case 12:
        if (codec::Is(k, "generateName")) return Read(f, p, out.GenerateName);
        break;
      case 13:
        if (codec::Is(k, "managedFields")) return Read(f, p, out.ManagedFields);
        break;
      case 15:
        if (codec::Is(k, "resourceVersion")) return Read(f, p, out.ResourceVersion);
        if (codec::Is(k, "ownerReferences")) return Read(f, p, out.OwnerReferences);
        break;
      case 17:
        if (codec::Is(k, "creationTimestamp")) return Read(f, p, out.CreationTimestamp);
        if (codec::Is(k, "deletionTimestamp")) return Read(f, p, out.DeletionTimestamp);
        break;
      case 26:
        if (codec::Is(k, "deletionGracePeriodSeconds"))
          return Read(f, p, out.DeletionGracePeriodSeconds);
        break;
    }
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, ObjectMeta& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, ObjectMeta& out) { return ReadFields(v, path, out); }

void Write(json::Writer& w, const ListMeta& v) {
  w.BeginObject();
  OmitEmpty(w, "selfLink", v.SelfLink);
  OmitEmpty(w, "resourceVersion", v.ResourceVersion);
  OmitEmpty(w, "continue", v.Continue);
  OmitEmpty(w, "remainingItemCount", v.RemainingItemCount);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ListMeta& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "selfLink")) return Read(f, p, out.SelfLink);
    if (codec::Is(k, "resourceVersion")) return Read(f, p, out.ResourceVersion);
    if (codec::Is(k, "continue")) return Read(f, p, out.Continue);
    if (codec::Is(k, "remainingItemCount")) return Read(f, p, out.RemainingItemCount);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, ListMeta& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, ListMeta& out) { return ReadFields(v, path, out); }

void Write(json::Writer& w, const Condition& v) {
  w.BeginObject();
  Always(w, "type", v.Type);
  Always(w, "status", v.Status);
  OmitEmpty(w, "observedGeneration", v.ObservedGeneration);
  Always(w, "lastTransitionTime", v.LastTransitionTime);
  Always(w, "reason", v.Reason);
  Always(w, "message", v.Message);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, Condition& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "type")) return Read(f, p, out.Type);
    if (codec::Is(k, "status")) return Read(f, p, out.Status);
    if (codec::Is(k, "observedGeneration")) return Read(f, p, out.ObservedGeneration);
    if (codec::Is(k, "lastTransitionTime")) return Read(f, p, out.LastTransitionTime);
    if (codec::Is(k, "reason")) return Read(f, p, out.Reason);
    if (codec::Is(k, "message")) return Read(f, p, out.Message);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, Condition& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, Condition& out) { return ReadFields(v, path, out); }

// The meta kinds, with the keys Kubernetes gives the fields they keep.

void Write(json::Writer& w, const WatchEvent& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  Always(w, "type", v.Type);
  w.PlainKey("object");
  // The object's text is written as the value it holds; text that is no JSON as null.
  if (auto object = codec::Parse(v.ObjectJSON)) {
    codec::WriteValue(w, *object);
  } else {
    w.Null();
  }
  w.EndObject();
}

void Write(json::Writer& w, const InternalEvent& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  Always(w, "Type", v.Type);
  w.PlainKey("Object");
  w.Null();
  w.EndObject();
}

void Write(json::Writer& w, const ListOptions& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  OmitEmpty(w, "labelSelector", v.LabelSelector);
  OmitEmpty(w, "fieldSelector", v.FieldSelector);
  OmitEmpty(w, "watch", v.Watch);
  OmitEmpty(w, "resourceVersion", v.ResourceVersion);
  OmitEmpty(w, "timeoutSeconds", v.TimeoutSeconds);
  OmitEmpty(w, "limit", v.Limit);
  OmitEmpty(w, "continue", v.Continue);
  w.EndObject();
}

void Write(json::Writer& w, const GetOptions& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  OmitEmpty(w, "resourceVersion", v.ResourceVersion);
  w.EndObject();
}

void Write(json::Writer& w, const DeleteOptions& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  OmitEmpty(w, "gracePeriodSeconds", v.GracePeriodSeconds);
  OmitEmpty(w, "propagationPolicy", v.PropagationPolicy);
  OmitEmpty(w, "dryRun", v.DryRun);
  w.EndObject();
}

namespace {
template <typename T>
void WriteWriteOptions(json::Writer& w, const T& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  OmitEmpty(w, "dryRun", v.DryRun);
  OmitEmpty(w, "fieldManager", v.FieldManager);
  w.EndObject();
}
}  // namespace

void Write(json::Writer& w, const CreateOptions& v) { WriteWriteOptions(w, v); }
void Write(json::Writer& w, const UpdateOptions& v) { WriteWriteOptions(w, v); }

void Write(json::Writer& w, const PatchOptions& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  OmitEmpty(w, "dryRun", v.DryRun);
  OmitEmpty(w, "force", v.Force);
  OmitEmpty(w, "fieldManager", v.FieldManager);
  w.EndObject();
}

void Write(json::Writer& w, const Status& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  Always(w, "metadata", v.ListMeta);
  OmitEmpty(w, "status", v.Outcome);
  OmitEmpty(w, "message", v.Message);
  OmitEmpty(w, "reason", v.Reason);
  OmitEmpty(w, "code", v.Code);
  w.EndObject();
}

void Write(json::Writer& w, const APIVersions& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  Always(w, "versions", v.Versions);
  w.EndObject();
}

void Write(json::Writer& w, const GroupVersionForDiscovery& v) {
  w.BeginObject();
  Always(w, "groupVersion", v.GroupVersion);
  Always(w, "version", v.Version);
  w.EndObject();
}

void Write(json::Writer& w, const APIGroup& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  Always(w, "name", v.Name);
  Always(w, "versions", v.Versions);
  Always(w, "preferredVersion", v.PreferredVersion);
  w.EndObject();
}

void Write(json::Writer& w, const APIGroupList& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  Always(w, "groups", v.Groups);
  w.EndObject();
}

void Write(json::Writer& w, const APIResource& v) {
  w.BeginObject();
  Always(w, "name", v.Name);
  Always(w, "namespaced", v.Namespaced);
  Always(w, "kind", v.Kind);
  Always(w, "verbs", v.Verbs);
  w.EndObject();
}

void Write(json::Writer& w, const APIResourceList& v) {
  w.BeginObject();
  WriteInline(w, v.TypeMeta);
  Always(w, "groupVersion", v.GroupVersion);
  Always(w, "resources", v.APIResources);
  w.EndObject();
}

}  // namespace k8s::metav1
