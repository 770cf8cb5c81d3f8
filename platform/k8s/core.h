// The core group's container settings that custom resources embed: environment variables
// with their value sources, tolerations, compute resources, pull and DNS policies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/k8s/codec.h"
#include "platform/k8s/quantity.h"
#include "platform/k8s/runtime.h"

namespace k8s::corev1 {

// "Always", "Never" or "IfNotPresent".
using PullPolicy = std::string;
inline constexpr std::string_view kPullAlways = "Always";
inline constexpr std::string_view kPullNever = "Never";
inline constexpr std::string_view kPullIfNotPresent = "IfNotPresent";

// "ClusterFirstWithHostNet", "ClusterFirst", "Default" or "None".
using DNSPolicy = std::string;
inline constexpr std::string_view kDNSClusterFirstWithHostNet = "ClusterFirstWithHostNet";
inline constexpr std::string_view kDNSClusterFirst = "ClusterFirst";
inline constexpr std::string_view kDNSDefault = "Default";
inline constexpr std::string_view kDNSNone = "None";

// Resource names ("cpu", "memory", ...) to amounts.
using ResourceList = std::map<std::string, resource::Quantity>;

struct ResourceRequirements {
  std::optional<ResourceList> Limits;
  std::optional<ResourceList> Requests;

  K8S_DEEP_COPY(ResourceRequirements)
  friend bool operator==(const ResourceRequirements&, const ResourceRequirements&) = default;
};

struct ObjectFieldSelector {
  std::string APIVersion;
  std::string FieldPath;

  friend bool operator==(const ObjectFieldSelector&, const ObjectFieldSelector&) = default;
};

struct ResourceFieldSelector {
  std::string ContainerName;
  std::string Resource;
  resource::Quantity Divisor;

  friend bool operator==(const ResourceFieldSelector&, const ResourceFieldSelector&) = default;
};

struct ConfigMapKeySelector {
  std::string Name;  // of the local object reference, inline
  std::string Key;
  std::optional<bool> Optional;

  friend bool operator==(const ConfigMapKeySelector&, const ConfigMapKeySelector&) = default;
};

struct SecretKeySelector {
  std::string Name;  // of the local object reference, inline
  std::string Key;
  std::optional<bool> Optional;

  friend bool operator==(const SecretKeySelector&, const SecretKeySelector&) = default;
};

struct EnvVarSource {
  std::optional<ObjectFieldSelector> FieldRef;
  std::optional<ResourceFieldSelector> ResourceFieldRef;
  std::optional<ConfigMapKeySelector> ConfigMapKeyRef;
  std::optional<SecretKeySelector> SecretKeyRef;

  friend bool operator==(const EnvVarSource&, const EnvVarSource&) = default;
};

struct EnvVar {
  std::string Name;
  std::string Value;
  std::optional<EnvVarSource> ValueFrom;

  K8S_DEEP_COPY(EnvVar)
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

struct Toleration {
  std::string Key;
  std::string Operator;  // "Exists" or "Equal"
  std::string Value;
  std::string Effect;  // "NoSchedule", "PreferNoSchedule" or "NoExecute"
  std::optional<int64_t> TolerationSeconds;

  K8S_DEEP_COPY(Toleration)
  friend bool operator==(const Toleration&, const Toleration&) = default;
};

}  // namespace k8s::corev1

namespace k8s::resource {
// A quantity is written as its canonical text. It reads from a string (surrounding blanks
// ignored) or a number; null is zero.
void Write(json::Writer& w, const Quantity& v);
const codec::Reader& ReaderFor(const Quantity*);
// Kubernetes's int-or-string form, the text held to the grammar that Parse reads.
void WriteSchema(json::Writer& w, const Quantity*, bool nullable);
}  // namespace k8s::resource

namespace k8s::corev1 {
void Write(json::Writer& w, const ResourceRequirements& v);
const codec::Reader& ReaderFor(const ResourceRequirements*);
void WriteSchema(json::Writer& w, const ResourceRequirements*, bool nullable);
void Write(json::Writer& w, const ObjectFieldSelector& v);
const codec::Reader& ReaderFor(const ObjectFieldSelector*);
void WriteSchema(json::Writer& w, const ObjectFieldSelector*, bool nullable);
void Write(json::Writer& w, const ResourceFieldSelector& v);
const codec::Reader& ReaderFor(const ResourceFieldSelector*);
void WriteSchema(json::Writer& w, const ResourceFieldSelector*, bool nullable);
void Write(json::Writer& w, const ConfigMapKeySelector& v);
const codec::Reader& ReaderFor(const ConfigMapKeySelector*);
void WriteSchema(json::Writer& w, const ConfigMapKeySelector*, bool nullable);
void Write(json::Writer& w, const SecretKeySelector& v);
const codec::Reader& ReaderFor(const SecretKeySelector*);
void WriteSchema(json::Writer& w, const SecretKeySelector*, bool nullable);
void Write(json::Writer& w, const EnvVarSource& v);
const codec::Reader& ReaderFor(const EnvVarSource*);
void WriteSchema(json::Writer& w, const EnvVarSource*, bool nullable);
void Write(json::Writer& w, const EnvVar& v);
const codec::Reader& ReaderFor(const EnvVar*);
void WriteSchema(json::Writer& w, const EnvVar*, bool nullable);
void Write(json::Writer& w, const Toleration& v);
const codec::Reader& ReaderFor(const Toleration*);
void WriteSchema(json::Writer& w, const Toleration*, bool nullable);
}  // namespace k8s::corev1
