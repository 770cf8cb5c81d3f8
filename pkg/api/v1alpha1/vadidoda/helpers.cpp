#include "pkg/api/v1alpha1/vadidoda/helpers.h"

namespace vadidoda {

namespace {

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

bool NeedsLumiAgent(const VadiDoda& dd) { return dd.Spec.ClassicFullStack.Enabled; }

bool NeedAppInjection(const VadiDoda& dd) { return dd.Spec.AgentModules.Enabled; }

bool NeedsCSIDriver(const VadiDoda& dd) { return AgentModuleDeployMode(dd) == "CSI"; }

k8s::corev1::ResourceRequirements* InitResources(VadiDoda& dd) {
  auto& resources = dd.Spec.AgentModules.Resources;
  return resources ? &*resources : nullptr;
}

const k8s::corev1::ResourceRequirements* InitResources(const VadiDoda& dd) {
  const auto& resources = dd.Spec.AgentModules.Resources;
  return resources ? &*resources : nullptr;
}

bool ShouldAutoUpdateLumiAgent(const VadiDoda& dd) {
  const LumiAgentSpec& agent = dd.Spec.LumiAgent;
  bool follows_latest = agent.Version.empty() || agent.Version == "latest";
  // Someone who pinned a version does not expect it to move unless they ask.
  return agent.AutoUpdate.value_or(follows_latest);
}

std::string Tokens(const VadiDoda& dd) {
  return dd.Spec.Tokens.empty() ? dd.ObjectMeta.Name : dd.Spec.Tokens;
}

cvclient::CommunicationHost CommunicationHostForClient(const VadiDoda& dd) {
  const CommunicationHostStatus& h = dd.Status.CommunicationHostForClient;
  return {h.Protocol, h.Host, h.Port};
}

cvclient::ConnectionInfo ConnectionInfo(const VadiDoda& dd) {
  const ControllerInfoSpec& controller = dd.Spec.ControllerInfo;
  if (!controller.ControllerUrl.empty()) {
    if (auto host = cvclient::ParseEndpoint(controller.ControllerUrl)) {
      return {{std::move(*host)}, controller.AccountGUID};
    }
  }
  return {StatusHosts(dd.Status), dd.Status.ConnectionInfo.AccountGUID};
}

std::vector<cvclient::CommunicationHost> CommunicationHosts(const VadiDoda& dd) {
  return StatusHosts(dd.Status);
}

std::string LumiAgentDaemonsetName(const VadiDoda& dd) {
  return dd.ObjectMeta.Name + "-" + "lumiagent";
}

std::string AgentModuleDeployMode(const VadiDoda& dd) {
  const AgentModulesSpec& modules = dd.Spec.AgentModules;
  if (!modules.Image.empty()) return "image";
  if (modules.Enabled && modules.UseCSIDriver.value_or(false)) return "CSI";
  return "installer";
}

std::span<k8s::corev1::EnvVar> GetLumiAgentEnvironment(VadiDoda& dd) {
  AgentModulesSpec& modules = dd.Spec.AgentModules;
  if (!modules.Enabled || !modules.Env) return {};
  return *modules.Env;
}

std::span<const k8s::corev1::EnvVar> GetLumiAgentEnvironment(const VadiDoda& dd) {
  const AgentModulesSpec& modules = dd.Spec.AgentModules;
  if (!modules.Enabled || !modules.Env) return {};
  return *modules.Env;
}

std::string GetHostAttributes(const VadiDoda& dd) { return dd.Spec.HostAttributes; }

std::string GetHostTags(const VadiDoda& dd) { return dd.Spec.HostTags; }

k8s::corev1::PullPolicy GetAgentModuleImagePullPolicy(const VadiDoda& dd) {
  const auto& policy = dd.Spec.AgentModules.ImagePullPolicy;
  return policy.empty() ? k8s::corev1::PullPolicy("IfNotPresent") : policy;
}

bool SetPhase(VadiDodaStatus& status, const VadiDodaPhaseType& phase) {
  bool changed = status.Phase != phase;
  status.Phase = phase;
  return changed;
}

bool SetPhaseOnError(VadiDodaStatus& status, const errors::Error& err) {
  if (!err) return false;
  return SetPhase(status, VadiDodaPhaseType(kPhaseError));
}

}  // namespace vadidoda
