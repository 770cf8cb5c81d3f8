// The operator's custom resource: how to reach the agent's back end and what to deploy into
// the cluster (spec), and what the operator has learned and done (status), with the JSON
// form the API server exchanges. Records own everything they hold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/cvclient/client.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/k8s/codec.h"
#include "platform/k8s/core.h"
#include "platform/k8s/meta.h"
#include "platform/k8s/runtime.h"

namespace vadidoda {

using StringMap = std::map<std::string, std::string>;

// Equality, on every record here, compares content: two records are equal when their fields
// are, and an optional member compares by the value it holds (two absent ones are equal), not
// by whether both records share one stored value. This differs on purpose from comparing the
// identity of held values, as the records own all they hold and never share it: identity would
// make a record unequal to its own deep copy. Tests and the decode fuzzer rely on it.

struct ControllerInfoSpec {
  std::string ControllerUrl;
  std::string LogControllerUrl;
  std::string AccountGUID;

  K8S_DEEP_COPY(ControllerInfoSpec)
  friend bool operator==(const ControllerInfoSpec&, const ControllerInfoSpec&) = default;
};

struct VadiDodaProxy {
  std::string Value;
  std::string ValueFrom;

  K8S_DEEP_COPY(VadiDodaProxy)
  friend bool operator==(const VadiDodaProxy&, const VadiDodaProxy&) = default;
};

struct LumiAgentSpec {
  std::string Version;
  std::string Image;
  std::optional<bool> AutoUpdate;

  K8S_DEEP_COPY(LumiAgentSpec)
  friend bool operator==(const LumiAgentSpec&, const LumiAgentSpec&) = default;
};

struct AgentModulesSpec {
  bool Enabled = false;
  std::optional<k8s::corev1::ResourceRequirements> Resources;
  std::optional<bool> UseCSIDriver;
  std::string Image;
  k8s::corev1::PullPolicy ImagePullPolicy;
  std::optional<std::vector<k8s::corev1::EnvVar>> Env;

  K8S_DEEP_COPY(AgentModulesSpec)
  friend bool operator==(const AgentModulesSpec&, const AgentModulesSpec&) = default;
};

struct FullStackSpec {
  bool Enabled = false;
  std::optional<StringMap> NodeSelector;
  std::optional<std::vector<k8s::corev1::Toleration>> Tolerations;
  std::optional<uint16_t> WaitReadySeconds;
  k8s::corev1::ResourceRequirements Resources;
  std::optional<std::vector<std::string>> Args;
  std::optional<std::vector<k8s::corev1::EnvVar>> Env;
  std::string PriorityClassName;
  k8s::corev1::DNSPolicy DNSPolicy;
  std::optional<StringMap> Labels;

  K8S_DEEP_COPY(FullStackSpec)
  friend bool operator==(const FullStackSpec&, const FullStackSpec&) = default;
};

struct VadiDodaSpec {
  std::string APIURL;
  std::string Tokens;
  ControllerInfoSpec ControllerInfo;
  std::string AgentTypes;
  bool SkipCertCheck = false;
  std::optional<VadiDodaProxy> Proxy;
  std::string TrustedCAs;
  std::string NetworkZone;
  std::string ClusterName;
  std::string EnvId;
  std::string HostAttributes;
  std::string HostTags;
  bool EnableIstio = false;
  LumiAgentSpec LumiAgent;
  AgentModulesSpec AgentModules;
  FullStackSpec ClassicFullStack;

  K8S_DEEP_COPY(VadiDodaSpec)
  friend bool operator==(const VadiDodaSpec&, const VadiDodaSpec&) = default;
};

// The stored form of one communication endpoint.
struct CommunicationHostStatus {
  std::string Protocol;
  std::string Host;
  uint32_t Port = 0;

  K8S_DEEP_COPY(CommunicationHostStatus)
  friend bool operator==(const CommunicationHostStatus&, const CommunicationHostStatus&) = default;
};

struct ConnectionInfoStatus {
  std::optional<std::vector<CommunicationHostStatus>> CommunicationHosts;
  std::string AccountGUID;

  K8S_DEEP_COPY(ConnectionInfoStatus)
  friend bool operator==(const ConnectionInfoStatus&, const ConnectionInfoStatus&) = default;
};

struct VersionStatus {
  std::string ImageHash;
  std::string Version;
  std::optional<k8s::metav1::Time> LastUpdateProbeTimestamp;

  K8S_DEEP_COPY(VersionStatus)
  friend bool operator==(const VersionStatus&, const VersionStatus&) = default;
};

struct LumiAgentInstance {
  std::string PodName;
  std::string IPAddress;

  K8S_DEEP_COPY(LumiAgentInstance)
  friend bool operator==(const LumiAgentInstance&, const LumiAgentInstance&) = default;
};

struct LumiAgentStatus {
  // The version part; its fields stand inline in the JSON object.
  vadidoda::VersionStatus VersionStatus;
  std::optional<std::map<std::string, LumiAgentInstance>> Instances;
  std::optional<k8s::metav1::Time> LastHostsRequestTimestamp;

  K8S_DEEP_COPY(LumiAgentStatus)
  friend bool operator==(const LumiAgentStatus&, const LumiAgentStatus&) = default;
};

// The phase of a resource; the operator's controllers set it.
using VadiDodaPhaseType = std::string;

struct VadiDodaStatus {
  VadiDodaPhaseType Phase;
  k8s::metav1::Time UpdatedTimestamp;
  std::optional<k8s::metav1::Time> LastPaaSTokenProbeTimestamp;
  std::string Tokens;
  std::optional<k8s::metav1::Time> LastClusterVersionProbeTimestamp;
  std::string KubeSystemUUID;
  ConnectionInfoStatus ConnectionInfo;
  CommunicationHostStatus CommunicationHostForClient;
  std::string LatestAgentVersionUnixDefault;
  std::string LatestAgentVersionUnixPaas;
  std::optional<std::vector<k8s::metav1::Condition>> Conditions;
  LumiAgentStatus LumiAgent;

  // Stores `phase`; true when it differs from the phase held before. Nothing else changes.
  bool SetPhase(const VadiDodaPhaseType& phase);
  // No error: false and nothing changes. Otherwise the phase becomes "Error", so a second
  // failure in a row gives false.
  bool SetPhaseOnError(const errors::Error& err);

  K8S_DEEP_COPY(VadiDodaStatus)
  friend bool operator==(const VadiDodaStatus&, const VadiDodaStatus&) = default;
};

// One resource of kind VadiDoda.
class VadiDoda : public k8s::metav1::TypedObject<VadiDoda>,
                 public k8s::metav1::ObjectMetaAccessors<VadiDoda> {
 public:
  static constexpr std::string_view kKind = "VadiDoda";

  k8s::metav1::TypeMeta TypeMeta;
  k8s::metav1::ObjectMeta ObjectMeta;
  VadiDodaSpec Spec;
  VadiDodaStatus Status;

  // Feature flags (feature_flags.cpp): annotations whose key is the feature prefix and the
  // flag name. Values are read exactly as stored; anything unreadable falls back to the
  // flag's default without a word, so a bad annotation never stops the operator.

  // The pods of the LumiAgent DaemonSet that may be unavailable during an update; default 1.
  int64_t FeatureLumiAgentMaxUnavailable() const;
  // Whether the webhook asks to be called again after other webhooks changed a pod.
  bool FeatureEnableWebhookReinvocationPolicy() const;
  // The annotation key of the reinvocation flag (not its value).
  std::string GetFeatureEnableWebhookReinvocationPolicy() const;
  // "fail" when injection failures are to block the pod, otherwise "silent".
  std::string FeatureInjectionFailurePolicy() const;
  // Whether the LumiAgent runs privileged.
  bool FeatureLumiAgentPrivileged() const;
  // The lookups behind the flags. The annotation under `key`, empty when it is missing; the
  // view points into the annotations and is valid while they stay unchanged.
  std::string_view getFeatureFlagRaw(const std::string& key) const;
  // The annotation under `key` as a signed decimal number, or `def` when it is missing or
  // not such a number.
  int64_t getFeatureFlagInt(const std::string& key, int64_t def) const;

  // What the operator reads from the resource (helpers.cpp). Nothing is cached; each call
  // reads the resource as it stands.

  // Whether the LumiAgent DaemonSet is deployed (classic full stack).
  bool NeedsLumiAgent() const;
  // Whether application agent modules are injected into workloads.
  bool NeedAppInjection() const;
  // Whether the agent modules come through the CSI driver.
  bool NeedsCSIDriver() const;
  // The agent modules' resource requirements as stored in the resource, so that a caller
  // can fill them in place; null when the resource has none.
  k8s::corev1::ResourceRequirements* InitResources();
  const k8s::corev1::ResourceRequirements* InitResources() const;
  // Whether the LumiAgent follows new versions. A pinned version is only updated when
  // "autoUpdate" asks for it.
  bool ShouldAutoUpdateLumiAgent() const;
  // The tokens named in Spec, else the resource's name.
  std::string Tokens() const;
  cvclient::CommunicationHost CommunicationHostForClient() const;
  // From the controller URL in Spec when it parses, otherwise from the status. A URL that
  // does not parse is passed over in silence: the status still knows a working endpoint.
  cvclient::ConnectionInfo ConnectionInfo() const;
  // The status's hosts alone, whatever the controller URL in Spec says.
  std::vector<cvclient::CommunicationHost> CommunicationHosts() const;
  // "<name>-lumiagent".
  std::string LumiAgentDaemonsetName() const;
  // "image", "CSI" or "installer".
  std::string AgentModuleDeployMode() const;
  // The agent modules' env list as stored in the resource (changing an entry changes the
  // resource); empty when the agent modules are disabled.
  std::span<k8s::corev1::EnvVar> GetLumiAgentEnvironment();
  std::span<const k8s::corev1::EnvVar> GetLumiAgentEnvironment() const;
  std::string GetHostAttributes() const;
  std::string GetHostTags() const;
  // The agent modules' pull policy, "IfNotPresent" when none is set.
  k8s::corev1::PullPolicy GetAgentModuleImagePullPolicy() const;

  K8S_DEEP_COPY(VadiDoda)
  friend bool operator==(const VadiDoda& a, const VadiDoda& b) {
    return a.TypeMeta == b.TypeMeta && a.ObjectMeta == b.ObjectMeta && a.Spec == b.Spec &&
           a.Status == b.Status;
  }
};

// A list of VadiDoda resources.
class VadiDodaList : public k8s::metav1::TypedObject<VadiDodaList>,
                     public k8s::metav1::ListMetaAccessors<VadiDodaList> {
 public:
  static constexpr std::string_view kKind = "VadiDodaList";

  k8s::metav1::TypeMeta TypeMeta;
  k8s::metav1::ListMeta ListMeta;
  std::optional<std::vector<VadiDoda>> Items;

  K8S_DEEP_COPY(VadiDodaList)
  friend bool operator==(const VadiDodaList& a, const VadiDodaList& b) {
    return a.TypeMeta == b.TypeMeta && a.ListMeta == b.ListMeta && a.Items == b.Items;
  }
};

// JSON. Reading fills a fresh record; use k8s::codec::Decode<VadiDoda>(text) and
// k8s::codec::Encode(resource) for whole documents. The schemas describe the same form
// (k8s/record.h); k8s/crd.h makes a CustomResourceDefinition of them.
void Write(json::Writer& w, const ControllerInfoSpec& v);
const k8s::codec::Reader& ReaderFor(const ControllerInfoSpec*);
void WriteSchema(json::Writer& w, const ControllerInfoSpec*, bool nullable);
void Write(json::Writer& w, const VadiDodaProxy& v);
const k8s::codec::Reader& ReaderFor(const VadiDodaProxy*);
void WriteSchema(json::Writer& w, const VadiDodaProxy*, bool nullable);
void Write(json::Writer& w, const LumiAgentSpec& v);
const k8s::codec::Reader& ReaderFor(const LumiAgentSpec*);
void WriteSchema(json::Writer& w, const LumiAgentSpec*, bool nullable);
void Write(json::Writer& w, const AgentModulesSpec& v);
const k8s::codec::Reader& ReaderFor(const AgentModulesSpec*);
void WriteSchema(json::Writer& w, const AgentModulesSpec*, bool nullable);
void Write(json::Writer& w, const FullStackSpec& v);
const k8s::codec::Reader& ReaderFor(const FullStackSpec*);
void WriteSchema(json::Writer& w, const FullStackSpec*, bool nullable);
void Write(json::Writer& w, const VadiDodaSpec& v);
const k8s::codec::Reader& ReaderFor(const VadiDodaSpec*);
void WriteSchema(json::Writer& w, const VadiDodaSpec*, bool nullable);
void Write(json::Writer& w, const CommunicationHostStatus& v);
const k8s::codec::Reader& ReaderFor(const CommunicationHostStatus*);
void WriteSchema(json::Writer& w, const CommunicationHostStatus*, bool nullable);
void Write(json::Writer& w, const ConnectionInfoStatus& v);
const k8s::codec::Reader& ReaderFor(const ConnectionInfoStatus*);
void WriteSchema(json::Writer& w, const ConnectionInfoStatus*, bool nullable);
void Write(json::Writer& w, const VersionStatus& v);
const k8s::codec::Reader& ReaderFor(const VersionStatus*);
void WriteSchema(json::Writer& w, const VersionStatus*, bool nullable);
void Write(json::Writer& w, const LumiAgentInstance& v);
const k8s::codec::Reader& ReaderFor(const LumiAgentInstance*);
void WriteSchema(json::Writer& w, const LumiAgentInstance*, bool nullable);
void Write(json::Writer& w, const LumiAgentStatus& v);
const k8s::codec::Reader& ReaderFor(const LumiAgentStatus*);
void WriteSchema(json::Writer& w, const LumiAgentStatus*, bool nullable);
void Write(json::Writer& w, const VadiDodaStatus& v);
const k8s::codec::Reader& ReaderFor(const VadiDodaStatus*);
void WriteSchema(json::Writer& w, const VadiDodaStatus*, bool nullable);
void Write(json::Writer& w, const VadiDoda& v);
const k8s::codec::Reader& ReaderFor(const VadiDoda*);
void WriteSchema(json::Writer& w, const VadiDoda*, bool nullable);
void Write(json::Writer& w, const VadiDodaList& v);
const k8s::codec::Reader& ReaderFor(const VadiDodaList*);
void WriteSchema(json::Writer& w, const VadiDodaList*, bool nullable);

}  // namespace vadidoda
