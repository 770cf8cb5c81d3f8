#include "pkg/api/v1alpha1/vadidoda/zz_generated.deepcopy.h"

// Every optional value, list and map is held by value, so assignment copies each of them
// afresh: present stays present (also when empty), absent stays absent.

namespace vadidoda {

void ControllerInfoSpec::DeepCopyInto(ControllerInfoSpec& out) const { out = *this; }
std::unique_ptr<ControllerInfoSpec> ControllerInfoSpec::DeepCopy() const {
  return std::make_unique<ControllerInfoSpec>(*this);
}

void VadiDodaProxy::DeepCopyInto(VadiDodaProxy& out) const { out = *this; }
std::unique_ptr<VadiDodaProxy> VadiDodaProxy::DeepCopy() const {
  return std::make_unique<VadiDodaProxy>(*this);
}

void LumiAgentSpec::DeepCopyInto(LumiAgentSpec& out) const { out = *this; }
std::unique_ptr<LumiAgentSpec> LumiAgentSpec::DeepCopy() const {
  return std::make_unique<LumiAgentSpec>(*this);
}

void AgentModulesSpec::DeepCopyInto(AgentModulesSpec& out) const { out = *this; }
std::unique_ptr<AgentModulesSpec> AgentModulesSpec::DeepCopy() const {
  return std::make_unique<AgentModulesSpec>(*this);
}

void FullStackSpec::DeepCopyInto(FullStackSpec& out) const { out = *this; }
std::unique_ptr<FullStackSpec> FullStackSpec::DeepCopy() const {
  return std::make_unique<FullStackSpec>(*this);
}

void VadiDodaSpec::DeepCopyInto(VadiDodaSpec& out) const { out = *this; }
std::unique_ptr<VadiDodaSpec> VadiDodaSpec::DeepCopy() const {
  return std::make_unique<VadiDodaSpec>(*this);
}

void CommunicationHostStatus::DeepCopyInto(CommunicationHostStatus& out) const { out = *this; }
std::unique_ptr<CommunicationHostStatus> CommunicationHostStatus::DeepCopy() const {
  return std::make_unique<CommunicationHostStatus>(*this);
}

void ConnectionInfoStatus::DeepCopyInto(ConnectionInfoStatus& out) const { out = *this; }
std::unique_ptr<ConnectionInfoStatus> ConnectionInfoStatus::DeepCopy() const {
  return std::make_unique<ConnectionInfoStatus>(*this);
}

void VersionStatus::DeepCopyInto(VersionStatus& out) const { out = *this; }
std::unique_ptr<VersionStatus> VersionStatus::DeepCopy() const {
  return std::make_unique<VersionStatus>(*this);
}

void LumiAgentInstance::DeepCopyInto(LumiAgentInstance& out) const { out = *this; }
std::unique_ptr<LumiAgentInstance> LumiAgentInstance::DeepCopy() const {
  return std::make_unique<LumiAgentInstance>(*this);
}

void LumiAgentStatus::DeepCopyInto(LumiAgentStatus& out) const { out = *this; }
std::unique_ptr<LumiAgentStatus> LumiAgentStatus::DeepCopy() const {
  return std::make_unique<LumiAgentStatus>(*this);
}

void VadiDodaStatus::DeepCopyInto(VadiDodaStatus& out) const { out = *this; }
std::unique_ptr<VadiDodaStatus> VadiDodaStatus::DeepCopy() const {
  return std::make_unique<VadiDodaStatus>(*this);
}

void VadiDoda::DeepCopyInto(VadiDoda& out) const { out = *this; }
std::unique_ptr<VadiDoda> VadiDoda::DeepCopy() const { return std::make_unique<VadiDoda>(*this); }

void VadiDodaList::DeepCopyInto(VadiDodaList& out) const { out = *this; }
std::unique_ptr<VadiDodaList> VadiDodaList::DeepCopy() const {
  return std::make_unique<VadiDodaList>(*this);
}

std::unique_ptr<k8s::runtime::Object> VadiDoda::DeepCopyObject() const { return DeepCopy(); }
std::unique_ptr<k8s::runtime::Object> VadiDodaList::DeepCopyObject() const { return DeepCopy(); }

std::unique_ptr<k8s::runtime::Object> DeepCopyObject(const VadiDoda* in) {
  if (in == nullptr) return nullptr;
  return in->DeepCopyObject();
}

std::unique_ptr<k8s::runtime::Object> DeepCopyObject(const VadiDodaList* in) {
  if (in == nullptr) return nullptr;
  return in->DeepCopyObject();
}

}  // namespace vadidoda
