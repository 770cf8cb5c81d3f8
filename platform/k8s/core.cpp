#include "platform/k8s/core.h"

namespace k8s::resource {

void Write(json::Writer& w, const Quantity& v) {
  // Canonical text never needs escaping.
  std::string text;
  v.AppendTo(text);
  w.PlainString(text);
}

errors::Error Read(const boost::json::value& v, const codec::Path& path, Quantity& out) {
  std::string text;
  if (v.is_null()) {
    out = Quantity();
    return {};
  }
  if (const boost::json::string* s = v.if_string()) {
    std::string_view view(s->data(), s->size());
    size_t first = view.find_first_not_of(" \t\n\r\v\f");
    size_t last = view.find_last_not_of(" \t\n\r\v\f");
    text = first == std::string_view::npos ? "" : std::string(view.substr(first, last - first + 1));
  } else if (v.is_number()) {
    // A bare number is read from its own text, as Kubernetes does: through a double,
    // 0.30000000000000001 would lose its last digit and 1e3 its form.
    if (std::string_view source = codec::SourceText(v); !source.empty()) {
      text = source;
    } else if (v.is_int64()) {
      text = std::to_string(v.get_int64());
    } else if (v.is_uint64()) {
      text = std::to_string(v.get_uint64());
    } else {
      json::AppendFloat(text, v.get_double(), json::FloatForm::kPlain);
    }
  } else {
    return codec::TypeError(path, "a quantity as a string or number", v);
  }
  auto parsed = Quantity::Parse(text);
  if (!parsed) return codec::FieldError(path, parsed.error().Message());
  out = std::move(*parsed);
  return {};
}

void Read(codec::Pull& r, const codec::Path&, Quantity& out) {
  if (r.TakeNull()) {
    out = Quantity();
    return;
  }
  std::string_view view;
  if (r.String(view)) {
    // Padded text never passes the quick path, so it is tried on the text as it stands.
    if (Quantity::ParseCommon(view, out)) return;
    size_t first = view.find_first_not_of(" \t\n\r\v\f");
    size_t last = view.find_last_not_of(" \t\n\r\v\f");
    if (first != std::string_view::npos)
      view = view.substr(first, last - first + 1);
    else
      view = {};
  } else if (!r.Number(view)) {
    r.Fail();
    return;
  }
  auto parsed = Quantity::Parse(view);
  if (!parsed) {
    r.Fail();
    return;
  }
  out = std::move(*parsed);
}

}  // namespace k8s::resource

namespace k8s::corev1 {

using codec::Always;
using codec::OmitEmpty;
using codec::Path;
using codec::ReadObject;
using resource::Read;
using resource::Write;

void Write(json::Writer& w, const ResourceRequirements& v) {
  w.BeginObject();
  OmitEmpty(w, "limits", v.Limits);
  OmitEmpty(w, "requests", v.Requests);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ResourceRequirements& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "limits")) return Read(f, p, out.Limits);
    if (codec::Is(k, "requests")) return Read(f, p, out.Requests);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, ResourceRequirements& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, ResourceRequirements& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const ObjectFieldSelector& v) {
  w.BeginObject();
  OmitEmpty(w, "apiVersion", v.APIVersion);
  Always(w, "fieldPath", v.FieldPath);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ObjectFieldSelector& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "apiVersion")) return Read(f, p, out.APIVersion);
    if (codec::Is(k, "fieldPath")) return Read(f, p, out.FieldPath);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, ObjectFieldSelector& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, ObjectFieldSelector& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const ResourceFieldSelector& v) {
  w.BeginObject();
  OmitEmpty(w, "containerName", v.ContainerName);
  Always(w, "resource", v.Resource);
  // A quantity is a record to Go's encoder, so omitempty never drops it: "divisor":"0".
  w.PlainKey("divisor");
  resource::Write(w, v.Divisor);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ResourceFieldSelector& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "containerName")) return Read(f, p, out.ContainerName);
    if (codec::Is(k, "resource")) return Read(f, p, out.Resource);
    if (codec::Is(k, "divisor")) return resource::Read(f, p, out.Divisor);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, ResourceFieldSelector& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, ResourceFieldSelector& out) {
  return ReadFields(v, path, out);
}

namespace {
template <typename T>
void WriteKeySelector(json::Writer& w, const T& v) {
  w.BeginObject();
  OmitEmpty(w, "name", v.Name);
  Always(w, "key", v.Key);
  OmitEmpty(w, "optional", v.Optional);
  w.EndObject();
}

template <typename Src, typename T>
auto ReadKeySelector(Src& v, const Path& path, T& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "name")) return Read(f, p, out.Name);
    if (codec::Is(k, "key")) return Read(f, p, out.Key);
    if (codec::Is(k, "optional")) return Read(f, p, out.Optional);
    return codec::Ignored(f);
  });
}
}  // namespace

void Write(json::Writer& w, const ConfigMapKeySelector& v) { WriteKeySelector(w, v); }
errors::Error Read(const boost::json::value& v, const Path& path, ConfigMapKeySelector& out) {
  return ReadKeySelector(v, path, out);
}
void Read(codec::Pull& v, const Path& path, ConfigMapKeySelector& out) {
  return ReadKeySelector(v, path, out);
}
void Write(json::Writer& w, const SecretKeySelector& v) { WriteKeySelector(w, v); }
errors::Error Read(const boost::json::value& v, const Path& path, SecretKeySelector& out) {
  return ReadKeySelector(v, path, out);
}
void Read(codec::Pull& v, const Path& path, SecretKeySelector& out) {
  return ReadKeySelector(v, path, out);
}

void Write(json::Writer& w, const EnvVarSource& v) {
  w.BeginObject();
  OmitEmpty(w, "fieldRef", v.FieldRef);
  OmitEmpty(w, "resourceFieldRef", v.ResourceFieldRef);
  OmitEmpty(w, "configMapKeyRef", v.ConfigMapKeyRef);
  OmitEmpty(w, "secretKeyRef", v.SecretKeyRef);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, EnvVarSource& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "fieldRef")) return Read(f, p, out.FieldRef);
    if (codec::Is(k, "resourceFieldRef")) return Read(f, p, out.ResourceFieldRef);
    if (codec::Is(k, "configMapKeyRef")) return Read(f, p, out.ConfigMapKeyRef);
    if (codec::Is(k, "secretKeyRef")) return Read(f, p, out.SecretKeyRef);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, EnvVarSource& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, EnvVarSource& out) { return ReadFields(v, path, out); }

void Write(json::Writer& w, const EnvVar& v) {
  w.BeginObject();
  Always(w, "name", v.Name);
  OmitEmpty(w, "value", v.Value);
  OmitEmpty(w, "valueFrom", v.ValueFrom);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, EnvVar& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "name")) return Read(f, p, out.Name);
    if (codec::Is(k, "value")) return Read(f, p, out.Value);
    if (codec::Is(k, "valueFrom")) return Read(f, p, out.ValueFrom);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, EnvVar& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, EnvVar& out) { return ReadFields(v, path, out); }

void Write(json::Writer& w, const Toleration& v) {
  w.BeginObject();
  OmitEmpty(w, "key", v.Key);
  OmitEmpty(w, "operator", v.Operator);
  OmitEmpty(w, "value", v.Value);
  OmitEmpty(w, "effect", v.Effect);
  OmitEmpty(w, "tolerationSeconds", v.TolerationSeconds);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, Toleration& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using codec::Read;
    if (codec::Is(k, "key")) return Read(f, p, out.Key);
    if (codec::Is(k, "operator")) return Read(f, p, out.Operator);
    if (codec::Is(k, "value")) return Read(f, p, out.Value);
    if (codec::Is(k, "effect")) return Read(f, p, out.Effect);
    if (codec::Is(k, "tolerationSeconds")) return Read(f, p, out.TolerationSeconds);
    return codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const boost::json::value& v, const Path& path, Toleration& out) {
  return ReadFields(v, path, out);
}
void Read(codec::Pull& v, const Path& path, Toleration& out) { return ReadFields(v, path, out); }

}  // namespace k8s::corev1
