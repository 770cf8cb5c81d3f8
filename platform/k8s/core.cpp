#include "platform/k8s/core.h"

#include "platform/k8s/codec_internal.h"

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
using codec::Fields;
using codec::OmitEmpty;

namespace {

constexpr auto kResourceRequirementsFields =
    Fields<ResourceRequirements>(OmitEmpty("limits", &ResourceRequirements::Limits),
                                 OmitEmpty("requests", &ResourceRequirements::Requests));

constexpr auto kObjectFieldSelectorFields =
    Fields<ObjectFieldSelector>(OmitEmpty("apiVersion", &ObjectFieldSelector::APIVersion),
                                Always("fieldPath", &ObjectFieldSelector::FieldPath));

// A quantity is a record to Go's encoder, so omitempty never drops it: "divisor":"0".
constexpr auto kResourceFieldSelectorFields =
    Fields<ResourceFieldSelector>(OmitEmpty("containerName", &ResourceFieldSelector::ContainerName),
                                  Always("resource", &ResourceFieldSelector::Resource),
                                  Always("divisor", &ResourceFieldSelector::Divisor));

template <typename T>
constexpr auto kKeySelectorFields = Fields<T>(OmitEmpty("name", &T::Name), Always("key", &T::Key),
                                              OmitEmpty("optional", &T::Optional));

constexpr auto kEnvVarSourceFields =
    Fields<EnvVarSource>(OmitEmpty("fieldRef", &EnvVarSource::FieldRef),
                         OmitEmpty("resourceFieldRef", &EnvVarSource::ResourceFieldRef),
                         OmitEmpty("configMapKeyRef", &EnvVarSource::ConfigMapKeyRef),
                         OmitEmpty("secretKeyRef", &EnvVarSource::SecretKeyRef));

constexpr auto kEnvVarFields =
    Fields<EnvVar>(Always("name", &EnvVar::Name), OmitEmpty("value", &EnvVar::Value),
                   OmitEmpty("valueFrom", &EnvVar::ValueFrom));

constexpr auto kTolerationFields = Fields<Toleration>(
    OmitEmpty("key", &Toleration::Key), OmitEmpty("operator", &Toleration::Operator),
    OmitEmpty("value", &Toleration::Value), OmitEmpty("effect", &Toleration::Effect),
    OmitEmpty("tolerationSeconds", &Toleration::TolerationSeconds));

}  // namespace

K8S_CODEC_RECORD(ResourceRequirements, kResourceRequirementsFields)
K8S_CODEC_RECORD(ObjectFieldSelector, kObjectFieldSelectorFields)
K8S_CODEC_RECORD(ResourceFieldSelector, kResourceFieldSelectorFields)
K8S_CODEC_RECORD(ConfigMapKeySelector, kKeySelectorFields<ConfigMapKeySelector>)
K8S_CODEC_RECORD(SecretKeySelector, kKeySelectorFields<SecretKeySelector>)
K8S_CODEC_RECORD(EnvVarSource, kEnvVarSourceFields)
K8S_CODEC_RECORD(EnvVar, kEnvVarFields)
K8S_CODEC_RECORD(Toleration, kTolerationFields)

}  // namespace k8s::corev1
