/*
 * Defines the JSON form of the resource records as constant tables, each pairing a key with a
 * member and a rule for when it is written. The macro lines at the end tie each table to its
 * record, which backs the Write and ReaderFor pairs declared in the header. Nested records are
 * handled through their own tables, so a whole resource is written and read from the outermost
 * table inwards. The order of entries is the order of keys in the output, and the golden tests
 * compare that byte for byte, so moving an entry changes the written form.
 */
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

#include "platform/k8s/record.h"

namespace vadidoda {

using k8s::codec::Always;
using k8s::codec::Fields;
using k8s::codec::Inline;
using k8s::codec::OmitEmpty;

namespace {

// With each entry omitted when empty, a default record becomes {}.
constexpr auto kControllerInfoSpecFields =
    Fields<ControllerInfoSpec>(OmitEmpty("controllerUrl", &ControllerInfoSpec::ControllerUrl),
                               OmitEmpty("logControllerUrl", &ControllerInfoSpec::LogControllerUrl),
                               OmitEmpty("accountGUID", &ControllerInfoSpec::AccountGUID));

constexpr auto kVadiDodaProxyFields = Fields<VadiDodaProxy>(
    OmitEmpty("value", &VadiDodaProxy::Value), OmitEmpty("valueFrom", &VadiDodaProxy::ValueFrom));

// The optional autoUpdate keeps three states apart: false is written, absent is not.
// ShouldAutoUpdateLumiAgent needs this, as "latest" with false stays put while "latest" with no
// value follows updates.
constexpr auto kLumiAgentSpecFields = Fields<LumiAgentSpec>(
    OmitEmpty("version", &LumiAgentSpec::Version), OmitEmpty("image", &LumiAgentSpec::Image),
    OmitEmpty("autoUpdate", &LumiAgentSpec::AutoUpdate));

// A plain false "enabled" is left out and comes back as false from the member's default, whereas a
// present false "useCSIDriver" is written. An env list that is present but empty is left out too,
// so it reads back as absent and the two records compare unequal.
constexpr auto kAgentModulesSpecFields =
    Fields<AgentModulesSpec>(OmitEmpty("enabled", &AgentModulesSpec::Enabled),
                             OmitEmpty("resources", &AgentModulesSpec::Resources),
                             OmitEmpty("useCSIDriver", &AgentModulesSpec::UseCSIDriver),
                             OmitEmpty("image", &AgentModulesSpec::Image),
                             OmitEmpty("imagePullPolicy", &AgentModulesSpec::ImagePullPolicy),
                             OmitEmpty("env", &AgentModulesSpec::Env));

// Unlike in the agent modules, "resources" is a plain member here and is written even when empty,
// as "resources":{}. A present "waitReadySeconds" of 0 is also kept.
constexpr auto kFullStackSpecFields = Fields<FullStackSpec>(
    OmitEmpty("enabled", &FullStackSpec::Enabled),
    OmitEmpty("nodeSelector", &FullStackSpec::NodeSelector),
    OmitEmpty("tolerations", &FullStackSpec::Tolerations),
    OmitEmpty("waitReadySeconds", &FullStackSpec::WaitReadySeconds),
    Always("resources", &FullStackSpec::Resources), OmitEmpty("args", &FullStackSpec::Args),
    OmitEmpty("env", &FullStackSpec::Env),
    OmitEmpty("priorityClassName", &FullStackSpec::PriorityClassName),
    OmitEmpty("dnsPolicy", &FullStackSpec::DNSPolicy), OmitEmpty("labels", &FullStackSpec::Labels));

// The nested records are written even when empty, so a default spec still shows
// "controllerInfo":{}, and "apiUrl" appears as "". An absent proxy is left out.
constexpr auto kVadiDodaSpecFields = Fields<VadiDodaSpec>(
    Always("apiUrl", &VadiDodaSpec::APIURL), OmitEmpty("tokens", &VadiDodaSpec::Tokens),
    Always("controllerInfo", &VadiDodaSpec::ControllerInfo),
    OmitEmpty("agentTypes", &VadiDodaSpec::AgentTypes),
    OmitEmpty("skipCertCheck", &VadiDodaSpec::SkipCertCheck),
    OmitEmpty("proxy", &VadiDodaSpec::Proxy), OmitEmpty("trustedCAs", &VadiDodaSpec::TrustedCAs),
    OmitEmpty("networkZone", &VadiDodaSpec::NetworkZone),
    OmitEmpty("clusterName", &VadiDodaSpec::ClusterName), OmitEmpty("envId", &VadiDodaSpec::EnvId),
    OmitEmpty("hostAttributes", &VadiDodaSpec::HostAttributes),
    OmitEmpty("hostTags", &VadiDodaSpec::HostTags),
    OmitEmpty("enableIstio", &VadiDodaSpec::EnableIstio),
    Always("lumiAgent", &VadiDodaSpec::LumiAgent),
    Always("agentModules", &VadiDodaSpec::AgentModules),
    Always("classicFullStack", &VadiDodaSpec::ClassicFullStack));

// The port is a plain number, so 0 means "not set": it is left out and reads back as 0.
constexpr auto kCommunicationHostStatusFields =
    Fields<CommunicationHostStatus>(OmitEmpty("protocol", &CommunicationHostStatus::Protocol),
                                    OmitEmpty("host", &CommunicationHostStatus::Host),
                                    OmitEmpty("port", &CommunicationHostStatus::Port));

constexpr auto kConnectionInfoStatusFields = Fields<ConnectionInfoStatus>(
    OmitEmpty("communicationHosts", &ConnectionInfoStatus::CommunicationHosts),
    OmitEmpty("accountGUID", &ConnectionInfoStatus::AccountGUID));

// Also used inline by the LumiAgent status table below, so it has to be defined before that one.
constexpr auto kVersionStatusFields = Fields<VersionStatus>(
    OmitEmpty("imageHash", &VersionStatus::ImageHash),
    OmitEmpty("version", &VersionStatus::Version),
    OmitEmpty("lastUpdateProbeTimestamp", &VersionStatus::LastUpdateProbeTimestamp));

constexpr auto kLumiAgentInstanceFields =
    Fields<LumiAgentInstance>(OmitEmpty("podName", &LumiAgentInstance::PodName),
                              OmitEmpty("ipAddress", &LumiAgentInstance::IPAddress));

// Inlining puts the version keys beside "instances" in the same object, as in
// {"version":"1.0","instances":{...}}. A key added to the version table must therefore not clash
// with one listed here.
constexpr auto kLumiAgentStatusFields = Fields<LumiAgentStatus>(
    Inline(&LumiAgentStatus::VersionStatus, kVersionStatusFields),
    OmitEmpty("instances", &LumiAgentStatus::Instances),
    OmitEmpty("lastHostsRequestTimestamp", &LumiAgentStatus::LastHostsRequestTimestamp));

// "updatedTimestamp" is written as null while no time is set, but the optional timestamps vanish
// when absent. An empty phase is left out as well.
constexpr auto kVadiDodaStatusFields = Fields<VadiDodaStatus>(
    OmitEmpty("phase", &VadiDodaStatus::Phase),
    Always("updatedTimestamp", &VadiDodaStatus::UpdatedTimestamp),
    OmitEmpty("lastPaaSTokenProbeTimestamp", &VadiDodaStatus::LastPaaSTokenProbeTimestamp),
    OmitEmpty("tokens", &VadiDodaStatus::Tokens),
    OmitEmpty("lastClusterVersionProbeTimestamp",
              &VadiDodaStatus::LastClusterVersionProbeTimestamp),
    OmitEmpty("kubeSystemUUID", &VadiDodaStatus::KubeSystemUUID),
    Always("connectionInfo", &VadiDodaStatus::ConnectionInfo),
    Always("communicationHostForClient", &VadiDodaStatus::CommunicationHostForClient),
    OmitEmpty("latestAgentVersionUnixDefault", &VadiDodaStatus::LatestAgentVersionUnixDefault),
    OmitEmpty("latestAgentVersionUnixPaas", &VadiDodaStatus::LatestAgentVersionUnixPaas),
    OmitEmpty("conditions", &VadiDodaStatus::Conditions),
    Always("lumiAgent", &VadiDodaStatus::LumiAgent));

// "kind" and "apiVersion" stand at the top level of the document through the inlined type part,
// and are left out while empty.
constexpr auto kVadiDodaFields =
    Fields<VadiDoda>(Inline(&VadiDoda::TypeMeta, k8s::metav1::kTypeMetaFields),
                     Always("metadata", &VadiDoda::ObjectMeta), Always("spec", &VadiDoda::Spec),
                     Always("status", &VadiDoda::Status));

// Items are never left out; an absent list is null.
constexpr auto kVadiDodaListFields = Fields<VadiDodaList>(
    Inline(&VadiDodaList::TypeMeta, k8s::metav1::kTypeMetaFields),
    Always("metadata", &VadiDodaList::ListMeta), Always("items", &VadiDodaList::Items));

}  // namespace

// These stand outside the unnamed namespace because they belong to functions the header declares
// for other files. A new record needs its table, a line here and its pair of declarations in the
// header.
K8S_CODEC_RECORD(ControllerInfoSpec, kControllerInfoSpecFields)
K8S_CODEC_RECORD(VadiDodaProxy, kVadiDodaProxyFields)
K8S_CODEC_RECORD(LumiAgentSpec, kLumiAgentSpecFields)
K8S_CODEC_RECORD(AgentModulesSpec, kAgentModulesSpecFields)
K8S_CODEC_RECORD(FullStackSpec, kFullStackSpecFields)
K8S_CODEC_RECORD(VadiDodaSpec, kVadiDodaSpecFields)
K8S_CODEC_RECORD(CommunicationHostStatus, kCommunicationHostStatusFields)
K8S_CODEC_RECORD(ConnectionInfoStatus, kConnectionInfoStatusFields)
K8S_CODEC_RECORD(VersionStatus, kVersionStatusFields)
K8S_CODEC_RECORD(LumiAgentInstance, kLumiAgentInstanceFields)
K8S_CODEC_RECORD(LumiAgentStatus, kLumiAgentStatusFields)
K8S_CODEC_RECORD(VadiDodaStatus, kVadiDodaStatusFields)
K8S_CODEC_RECORD(VadiDoda, kVadiDodaFields)
K8S_CODEC_RECORD(VadiDodaList, kVadiDodaListFields)

}  // namespace vadidoda
