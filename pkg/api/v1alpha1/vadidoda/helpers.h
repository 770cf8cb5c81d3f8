// What the operator reads from a VadiDoda: what to deploy and how, the names and tokens to
// use, where the controller is reached, and the phase kept in the status. Nothing is
// cached; each call reads the resource as it stands.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"
#include "pkg/cvclient/client.h"
#include "platform/errors/errors.h"

namespace vadidoda {

inline constexpr std::string_view kPhaseError = "Error";

// Whether the LumiAgent DaemonSet is deployed (classic full stack).
bool NeedsLumiAgent(const VadiDoda& dd);
// Whether application agent modules are injected into workloads.
bool NeedAppInjection(const VadiDoda& dd);
// Whether the agent modules come through the CSI driver.
bool NeedsCSIDriver(const VadiDoda& dd);

// The agent modules' resource requirements as stored in the resource, so that a caller
// can fill them in place; null when the resource has none.
k8s::corev1::ResourceRequirements* InitResources(VadiDoda& dd);
const k8s::corev1::ResourceRequirements* InitResources(const VadiDoda& dd);

// Whether the LumiAgent follows new versions. A pinned version is only updated when
// "autoUpdate" asks for it.
bool ShouldAutoUpdateLumiAgent(const VadiDoda& dd);

// The tokens named in Spec, else the resource's name.
std::string Tokens(const VadiDoda& dd);

cvclient::CommunicationHost CommunicationHostForClient(const VadiDoda& dd);
// From the controller URL in Spec when it parses, otherwise from the status. A URL that
// does not parse is passed over in silence: the status still knows a working endpoint.
cvclient::ConnectionInfo ConnectionInfo(const VadiDoda& dd);
// The status's hosts alone, whatever the controller URL in Spec says.
std::vector<cvclient::CommunicationHost> CommunicationHosts(const VadiDoda& dd);

// "<name>-lumiagent".
std::string LumiAgentDaemonsetName(const VadiDoda& dd);

// "image", "CSI" or "installer".
std::string AgentModuleDeployMode(const VadiDoda& dd);

// The agent modules' env list as stored in the resource (changing an entry changes the
// resource); empty when the agent modules are disabled.
std::span<k8s::corev1::EnvVar> GetLumiAgentEnvironment(VadiDoda& dd);
std::span<const k8s::corev1::EnvVar> GetLumiAgentEnvironment(const VadiDoda& dd);

std::string GetHostAttributes(const VadiDoda& dd);
std::string GetHostTags(const VadiDoda& dd);
// The agent modules' pull policy, "IfNotPresent" when none is set.
k8s::corev1::PullPolicy GetAgentModuleImagePullPolicy(const VadiDoda& dd);

// Stores `phase`; true when it differs from the phase held before.
bool SetPhase(VadiDodaStatus& status, const VadiDodaPhaseType& phase);
// No error: false and nothing changes. Otherwise the phase becomes "Error".
bool SetPhaseOnError(VadiDodaStatus& status, const errors::Error& err);

}  // namespace vadidoda
