/*
 * Converts resource quantities and the container settings built on them to and from JSON, and
 * describes their schema. A quantity has hand-written functions, since its JSON form is a single
 * scalar that may be a string or a number. Each settings struct instead has a constexpr table
 * pairing JSON keys with members, and the macro lines at the end turn those tables into the
 * functions that core.h declares. Nested structs and quantities are handled through their own
 * overloads.
 */
#include "platform/k8s/core.h"

#include "platform/k8s/record.h"

namespace k8s::resource {

void Write(json::Writer& w, const Quantity& v) {
  // Canonical text never needs escaping.
  std::string text;
  // The amount comes out in canonical form, not as it was read: 0.5Gi is written "512Mi" and 0.25
  // is written "250m".
  v.AppendTo(text);
  w.PlainString(text);
}

namespace {

constexpr std::string_view kAQuantity = "a quantity as a string or number";

// Null and booleans are settled inside the switch; strings and numbers leave it with their text
// and share one parse. The target is assigned only for null or after a successful parse, so a
// failed read leaves it as it was.
void ReadQuantity(void* target, const codec::Scalar& v, codec::Reading& r) {
  Quantity& out = *static_cast<Quantity*>(target);
  std::string_view text = v.text;
  switch (v.kind) {
    case codec::Scalar::Kind::kNull:
      out = Quantity();
      return;
    case codec::Scalar::Kind::kString: {
      constexpr std::string_view kBlanks = " \t\n\r\v\f";
      const size_t first = text.find_first_not_of(kBlanks);
      // For " 0.5Gi " the first kept index is 1 and the last is 5, so 5 characters remain.
      // All-blank text has no first index, and substr would throw on npos, so it becomes an empty
      // view for Parse to judge.
      text = first == std::string_view::npos
                 ? std::string_view()
                 : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
      break;
    }
    case codec::Scalar::Kind::kInt64:
    case codec::Scalar::Kind::kUint64:
    case codec::Scalar::Kind::kDouble:
      // A bare number is read from its own text, as Kubernetes does: through a double,
      // 0.30000000000000001 would lose its last digit and 1e3 its form.
      break;
    case codec::Scalar::Kind::kBool:
      r.Mismatch(kAQuantity);
      return;
  }
  auto parsed = Quantity::Parse(text);
  if (!parsed) {
    r.Error(parsed.error().Message());
    return;
  }
  out = std::move(*parsed);
}

}  // namespace

// The pointer only selects the overload and is never read.
[[gnu::cold]] void WriteSchema(json::Writer& w, const Quantity*, bool nullable) {
  // An integer or a string, spelled out as a structural schema must beside the mark.
  w.BeginObject();
  w.PlainKey("anyOf");
  w.BeginArray();
  for (std::string_view type : {"integer", "string"}) {
    w.BeginObject();
    w.PlainKey("type");
    w.PlainString(type);
    w.EndObject();
  }
  w.EndArray();
  w.PlainKey("pattern");
  w.String(Quantity::kPattern);
  if (nullable) {
    w.PlainKey("nullable");
    w.Bool(true);
  }
  w.PlainKey("x-kubernetes-int-or-string");
  w.Bool(true);
  w.EndObject();
}

// Only the scalar entry accepts input; the other two refuse with the same wording that a boolean
// gets. The reader is static, so the returned reference stays valid.
const codec::Reader& ReaderFor(const Quantity*) {
  static constexpr codec::Reader kReader{&ReadQuantity, &codec::Refuse<kAQuantity>,
                                         &codec::Refuse<kAQuantity>};
  return kReader;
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

// One table serves both key selectors, which therefore must keep the member names Name, Key and
// Optional.
template <typename T>
constexpr auto kKeySelectorFields = Fields<T>(OmitEmpty("name", &T::Name), Always("key", &T::Key),
                                              OmitEmpty("optional", &T::Optional));

// Nothing here limits a source to one reference: every one that is set gets written.
constexpr auto kEnvVarSourceFields =
    Fields<EnvVarSource>(OmitEmpty("fieldRef", &EnvVarSource::FieldRef),
                         OmitEmpty("resourceFieldRef", &EnvVarSource::ResourceFieldRef),
                         OmitEmpty("configMapKeyRef", &EnvVarSource::ConfigMapKeyRef),
                         OmitEmpty("secretKeyRef", &EnvVarSource::SecretKeyRef));

// Value is a plain string, so an explicit empty value is dropped on writing, just like one never
// given.
constexpr auto kEnvVarFields =
    Fields<EnvVar>(Always("name", &EnvVar::Name), OmitEmpty("value", &EnvVar::Value),
                   OmitEmpty("valueFrom", &EnvVar::ValueFrom));

// TolerationSeconds is an optional, which keeps a present 0 distinct from an absent value.
constexpr auto kTolerationFields = Fields<Toleration>(
    OmitEmpty("key", &Toleration::Key), OmitEmpty("operator", &Toleration::Operator),
    OmitEmpty("value", &Toleration::Value), OmitEmpty("effect", &Toleration::Effect),
    OmitEmpty("tolerationSeconds", &Toleration::TolerationSeconds));

}  // namespace

// A new record needs its declarations in core.h, a table above and a line here.
K8S_CODEC_RECORD(ResourceRequirements, kResourceRequirementsFields)
K8S_CODEC_RECORD(ObjectFieldSelector, kObjectFieldSelectorFields)
K8S_CODEC_RECORD(ResourceFieldSelector, kResourceFieldSelectorFields)
K8S_CODEC_RECORD(ConfigMapKeySelector, kKeySelectorFields<ConfigMapKeySelector>)
K8S_CODEC_RECORD(SecretKeySelector, kKeySelectorFields<SecretKeySelector>)
K8S_CODEC_RECORD(EnvVarSource, kEnvVarSourceFields)
K8S_CODEC_RECORD(EnvVar, kEnvVarFields)
K8S_CODEC_RECORD(Toleration, kTolerationFields)

}  // namespace k8s::corev1
