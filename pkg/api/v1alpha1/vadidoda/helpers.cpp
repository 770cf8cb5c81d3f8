/*
 * Answers the operator's questions about a VadiDoda from its Spec and Status, filling in defaults
 * where a field is empty or absent. Most accessors are plain reads; the ones with rules choose
 * between sources, such as a controller URL in the Spec before the hosts recorded in the Status.
 * Pointers and spans returned here refer into the object itself, so they last no longer than the
 * fields behind them.
 */
#include "pkg/api/v1alpha1/vadidoda/helpers.h"

namespace vadidoda {

namespace {

// Keeps the stored order; an absent list gives an empty vector, the same as an empty one.
std::vector<cvclient::CommunicationHost> StatusHosts(const VadiDodaStatus& status) {
  std::vector<cvclient::CommunicationHost> hosts;
  const auto& stored = status.ConnectionInfo.CommunicationHosts;
  if (!stored) return hosts;
  hosts.reserve(stored->size());
  for (const CommunicationHostStatus& h : *stored) {
    hosts.push_back({h.Protocol, h.Host, h.Port});
  }
  return hosts;
}

}  // namespace

bool VadiDoda::NeedsLumiAgent() const { return Spec.ClassicFullStack.Enabled; }

bool VadiDoda::NeedAppInjection() const { return Spec.AgentModules.Enabled; }

// Follows the deploy mode rather than the UseCSIDriver field, so a configured image turns this off
// even when that field is true.
bool VadiDoda::NeedsCSIDriver() const { return AgentModuleDeployMode() == "CSI"; }

// Null when no resources are set. Otherwise the caller can change the Spec in place through the
// pointer.
k8s::corev1::ResourceRequirements* VadiDoda::InitResources() {
  auto& resources = Spec.AgentModules.Resources;
  return resources ? &*resources : nullptr;
}

const k8s::corev1::ResourceRequirements* VadiDoda::InitResources() const {
  const auto& resources = Spec.AgentModules.Resources;
  return resources ? &*resources : nullptr;
}

bool VadiDoda::ShouldAutoUpdateLumiAgent() const {
  const LumiAgentSpec& agent = Spec.LumiAgent;
  // An explicit AutoUpdate wins either way. Left unset, an empty version or "latest" gives true,
  // and a pinned "1.2" gives false.
  bool follows_latest = agent.Version.empty() || agent.Version == "latest";
  // Someone who pinned a version does not expect it to move unless they ask.
  return agent.AutoUpdate.value_or(follows_latest);
}

std::string VadiDoda::Tokens() const { return Spec.Tokens.empty() ? ObjectMeta.Name : Spec.Tokens; }

cvclient::CommunicationHost VadiDoda::CommunicationHostForClient() const {
  const CommunicationHostStatus& h = Status.CommunicationHostForClient;
  return {h.Protocol, h.Host, h.Port};
}

// Hosts and account GUID come from the same source, never mixed. A URL that does not parse is
// passed over silently and the Status is used, as if no URL were given.
cvclient::ConnectionInfo VadiDoda::ConnectionInfo() const {
  const ControllerInfoSpec& controller = Spec.ControllerInfo;
  if (!controller.ControllerUrl.empty()) {
    if (auto host = cvclient::ParseEndpoint(controller.ControllerUrl)) {
      return {{std::move(*host)}, controller.AccountGUID};
    }
  }
  return {StatusHosts(Status), Status.ConnectionInfo.AccountGUID};
}

// Unlike ConnectionInfo, this ignores a controller URL in the Spec.
std::vector<cvclient::CommunicationHost> VadiDoda::CommunicationHosts() const {
  return StatusHosts(Status);
}

std::string VadiDoda::LumiAgentDaemonsetName() const { return ObjectMeta.Name + "-" + "lumiagent"; }

std::string VadiDoda::AgentModuleDeployMode() const {
  const AgentModulesSpec& modules = Spec.AgentModules;
  // The image is tested first, so it decides the mode even with modules disabled; "CSI" also needs
  // modules enabled.
  if (!modules.Image.empty()) return "image";
  if (modules.Enabled && modules.UseCSIDriver.value_or(false)) return "CSI";
  return "installer";
}

// Reads the environment of AgentModules, and is empty while those are disabled even if variables
// are listed. Resizing that list invalidates the span.
std::span<k8s::corev1::EnvVar> VadiDoda::GetLumiAgentEnvironment() {
  AgentModulesSpec& modules = Spec.AgentModules;
  if (!modules.Enabled || !modules.Env) return {};
  return *modules.Env;
}

std::span<const k8s::corev1::EnvVar> VadiDoda::GetLumiAgentEnvironment() const {
  const AgentModulesSpec& modules = Spec.AgentModules;
  if (!modules.Enabled || !modules.Env) return {};
  return *modules.Env;
}

std::string VadiDoda::GetHostAttributes() const { return Spec.HostAttributes; }

std::string VadiDoda::GetHostTags() const { return Spec.HostTags; }

k8s::corev1::PullPolicy VadiDoda::GetAgentModuleImagePullPolicy() const {
  const auto& policy = Spec.AgentModules.ImagePullPolicy;
  return policy.empty() ? k8s::corev1::PullPolicy("IfNotPresent") : policy;
}

bool VadiDodaStatus::SetPhase(const VadiDodaPhaseType& phase) {
  // Compared before the assignment, which would otherwise make the two equal; the result tells
  // whether the phase moved.
  bool changed = Phase != phase;
  Phase = phase;
  return changed;
}

// Without an error the phase is left as it was, so an earlier "Error" is not cleared here. False
// can also mean that the phase already was "Error".
bool VadiDodaStatus::SetPhaseOnError(const errors::Error& err) {
  if (!err) return false;
  return SetPhase(VadiDodaPhaseType(kPhaseError));
}

}  // namespace vadidoda
