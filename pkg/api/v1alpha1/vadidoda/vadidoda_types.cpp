#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace vadidoda {

using k8s::codec::Always;
using k8s::codec::OmitEmpty;
using k8s::codec::ReadObject;
using k8s::corev1::Read;
using k8s::corev1::Write;
using k8s::metav1::Read;
using k8s::metav1::Write;
using Value = boost::json::value;

void Write(json::Writer& w, const ControllerInfoSpec& v) {
  w.BeginObject();
  OmitEmpty(w, "controllerUrl", v.ControllerUrl);
  OmitEmpty(w, "logControllerUrl", v.LogControllerUrl);
  OmitEmpty(w, "accountGUID", v.AccountGUID);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ControllerInfoSpec& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "controllerUrl")) return Read(f, p, out.ControllerUrl);
    if (k8s::codec::Is(k, "logControllerUrl")) return Read(f, p, out.LogControllerUrl);
    if (k8s::codec::Is(k, "accountGUID")) return Read(f, p, out.AccountGUID);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, ControllerInfoSpec& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, ControllerInfoSpec& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const VadiDodaProxy& v) {
  w.BeginObject();
  OmitEmpty(w, "value", v.Value);
  OmitEmpty(w, "valueFrom", v.ValueFrom);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, VadiDodaProxy& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "value")) return Read(f, p, out.Value);
    if (k8s::codec::Is(k, "valueFrom")) return Read(f, p, out.ValueFrom);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, VadiDodaProxy& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, VadiDodaProxy& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const LumiAgentSpec& v) {
  w.BeginObject();
  OmitEmpty(w, "version", v.Version);
  OmitEmpty(w, "image", v.Image);
  OmitEmpty(w, "autoUpdate", v.AutoUpdate);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, LumiAgentSpec& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "version")) return Read(f, p, out.Version);
    if (k8s::codec::Is(k, "image")) return Read(f, p, out.Image);
    if (k8s::codec::Is(k, "autoUpdate")) return Read(f, p, out.AutoUpdate);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, LumiAgentSpec& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, LumiAgentSpec& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const AgentModulesSpec& v) {
  w.BeginObject();
  OmitEmpty(w, "enabled", v.Enabled);
  OmitEmpty(w, "resources", v.Resources);
  OmitEmpty(w, "useCSIDriver", v.UseCSIDriver);
  OmitEmpty(w, "image", v.Image);
  OmitEmpty(w, "imagePullPolicy", v.ImagePullPolicy);
  OmitEmpty(w, "env", v.Env);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, AgentModulesSpec& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "enabled")) return Read(f, p, out.Enabled);
    if (k8s::codec::Is(k, "resources")) return Read(f, p, out.Resources);
    if (k8s::codec::Is(k, "useCSIDriver")) return Read(f, p, out.UseCSIDriver);
    if (k8s::codec::Is(k, "image")) return Read(f, p, out.Image);
    if (k8s::codec::Is(k, "imagePullPolicy")) return Read(f, p, out.ImagePullPolicy);
    if (k8s::codec::Is(k, "env")) return Read(f, p, out.Env);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, AgentModulesSpec& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, AgentModulesSpec& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const FullStackSpec& v) {
  w.BeginObject();
  OmitEmpty(w, "enabled", v.Enabled);
  OmitEmpty(w, "nodeSelector", v.NodeSelector);
  OmitEmpty(w, "tolerations", v.Tolerations);
  OmitEmpty(w, "waitReadySeconds", v.WaitReadySeconds);
  Always(w, "resources", v.Resources);
  OmitEmpty(w, "args", v.Args);
  OmitEmpty(w, "env", v.Env);
  OmitEmpty(w, "priorityClassName", v.PriorityClassName);
  OmitEmpty(w, "dnsPolicy", v.DNSPolicy);
  OmitEmpty(w, "labels", v.Labels);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, FullStackSpec& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "enabled")) return Read(f, p, out.Enabled);
    if (k8s::codec::Is(k, "nodeSelector")) return Read(f, p, out.NodeSelector);
    if (k8s::codec::Is(k, "tolerations")) return Read(f, p, out.Tolerations);
    if (k8s::codec::Is(k, "waitReadySeconds")) return Read(f, p, out.WaitReadySeconds);
    if (k8s::codec::Is(k, "resources")) return Read(f, p, out.Resources);
    if (k8s::codec::Is(k, "args")) return Read(f, p, out.Args);
    if (k8s::codec::Is(k, "env")) return Read(f, p, out.Env);
    if (k8s::codec::Is(k, "priorityClassName")) return Read(f, p, out.PriorityClassName);
    if (k8s::codec::Is(k, "dnsPolicy")) return Read(f, p, out.DNSPolicy);
    if (k8s::codec::Is(k, "labels")) return Read(f, p, out.Labels);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, FullStackSpec& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, FullStackSpec& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const VadiDodaSpec& v) {
  w.BeginObject();
  Always(w, "apiUrl", v.APIURL);
  OmitEmpty(w, "tokens", v.Tokens);
  Always(w, "controllerInfo", v.ControllerInfo);
  OmitEmpty(w, "agentTypes", v.AgentTypes);
  OmitEmpty(w, "skipCertCheck", v.SkipCertCheck);
  OmitEmpty(w, "proxy", v.Proxy);
  OmitEmpty(w, "trustedCAs", v.TrustedCAs);
  OmitEmpty(w, "networkZone", v.NetworkZone);
  OmitEmpty(w, "clusterName", v.ClusterName);
  OmitEmpty(w, "envId", v.EnvId);
  OmitEmpty(w, "hostAttributes", v.HostAttributes);
  OmitEmpty(w, "hostTags", v.HostTags);
  OmitEmpty(w, "enableIstio", v.EnableIstio);
  Always(w, "lumiAgent", v.LumiAgent);
  Always(w, "agentModules", v.AgentModules);
  Always(w, "classicFullStack", v.ClassicFullStack);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, VadiDodaSpec& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "apiUrl")) return Read(f, p, out.APIURL);
    if (k8s::codec::Is(k, "tokens")) return Read(f, p, out.Tokens);
    if (k8s::codec::Is(k, "controllerInfo")) return Read(f, p, out.ControllerInfo);
    if (k8s::codec::Is(k, "agentTypes")) return Read(f, p, out.AgentTypes);
    if (k8s::codec::Is(k, "skipCertCheck")) return Read(f, p, out.SkipCertCheck);
    if (k8s::codec::Is(k, "proxy")) return Read(f, p, out.Proxy);
    if (k8s::codec::Is(k, "trustedCAs")) return Read(f, p, out.TrustedCAs);
    if (k8s::codec::Is(k, "networkZone")) return Read(f, p, out.NetworkZone);
    if (k8s::codec::Is(k, "clusterName")) return Read(f, p, out.ClusterName);
    if (k8s::codec::Is(k, "envId")) return Read(f, p, out.EnvId);
    if (k8s::codec::Is(k, "hostAttributes")) return Read(f, p, out.HostAttributes);
    if (k8s::codec::Is(k, "hostTags")) return Read(f, p, out.HostTags);
    if (k8s::codec::Is(k, "enableIstio")) return Read(f, p, out.EnableIstio);
    if (k8s::codec::Is(k, "lumiAgent")) return Read(f, p, out.LumiAgent);
    if (k8s::codec::Is(k, "agentModules")) return Read(f, p, out.AgentModules);
    if (k8s::codec::Is(k, "classicFullStack")) return Read(f, p, out.ClassicFullStack);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, VadiDodaSpec& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, VadiDodaSpec& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const CommunicationHostStatus& v) {
  w.BeginObject();
  OmitEmpty(w, "protocol", v.Protocol);
  OmitEmpty(w, "host", v.Host);
  OmitEmpty(w, "port", v.Port);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, CommunicationHostStatus& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "protocol")) return Read(f, p, out.Protocol);
    if (k8s::codec::Is(k, "host")) return Read(f, p, out.Host);
    if (k8s::codec::Is(k, "port")) return Read(f, p, out.Port);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, CommunicationHostStatus& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, CommunicationHostStatus& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const ConnectionInfoStatus& v) {
  w.BeginObject();
  OmitEmpty(w, "communicationHosts", v.CommunicationHosts);
  OmitEmpty(w, "accountGUID", v.AccountGUID);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, ConnectionInfoStatus& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "communicationHosts")) return Read(f, p, out.CommunicationHosts);
    if (k8s::codec::Is(k, "accountGUID")) return Read(f, p, out.AccountGUID);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, ConnectionInfoStatus& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, ConnectionInfoStatus& out) {
  return ReadFields(v, path, out);
}

namespace {
void WriteVersionFields(json::Writer& w, const VersionStatus& v) {
  OmitEmpty(w, "imageHash", v.ImageHash);
  OmitEmpty(w, "version", v.Version);
  OmitEmpty(w, "lastUpdateProbeTimestamp", v.LastUpdateProbeTimestamp);
}

bool IsVersionField(std::string_view k) {
  return k8s::codec::Is(k, "imageHash") || k8s::codec::Is(k, "version") ||
         k8s::codec::Is(k, "lastUpdateProbeTimestamp");
}

// Reads one of the version fields; `k` must be one.
template <typename Src>
auto ReadVersionField(std::string_view k, Src& f, const Path& p, VersionStatus& out) {
  using k8s::codec::Read;
  if (k8s::codec::Is(k, "imageHash")) return Read(f, p, out.ImageHash);
  if (k8s::codec::Is(k, "version")) return Read(f, p, out.Version);
  return Read(f, p, out.LastUpdateProbeTimestamp);
}
}  // namespace

void Write(json::Writer& w, const VersionStatus& v) {
  w.BeginObject();
  WriteVersionFields(w, v);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, VersionStatus& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    if (IsVersionField(k)) return ReadVersionField(k, f, p, out);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, VersionStatus& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, VersionStatus& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const LumiAgentInstance& v) {
  w.BeginObject();
  OmitEmpty(w, "podName", v.PodName);
  OmitEmpty(w, "ipAddress", v.IPAddress);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, LumiAgentInstance& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "podName")) return Read(f, p, out.PodName);
    if (k8s::codec::Is(k, "ipAddress")) return Read(f, p, out.IPAddress);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, LumiAgentInstance& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, LumiAgentInstance& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const LumiAgentStatus& v) {
  w.BeginObject();
  WriteVersionFields(w, v.VersionStatus);
  OmitEmpty(w, "instances", v.Instances);
  OmitEmpty(w, "lastHostsRequestTimestamp", v.LastHostsRequestTimestamp);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, LumiAgentStatus& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (IsVersionField(k)) return ReadVersionField(k, f, p, out.VersionStatus);
    if (k8s::codec::Is(k, "instances")) return Read(f, p, out.Instances);
    if (k8s::codec::Is(k, "lastHostsRequestTimestamp"))
      return Read(f, p, out.LastHostsRequestTimestamp);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, LumiAgentStatus& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, LumiAgentStatus& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const VadiDodaStatus& v) {
  w.BeginObject();
  OmitEmpty(w, "phase", v.Phase);
  Always(w, "updatedTimestamp", v.UpdatedTimestamp);
  OmitEmpty(w, "lastPaaSTokenProbeTimestamp", v.LastPaaSTokenProbeTimestamp);
  OmitEmpty(w, "tokens", v.Tokens);
  OmitEmpty(w, "lastClusterVersionProbeTimestamp", v.LastClusterVersionProbeTimestamp);
  OmitEmpty(w, "kubeSystemUUID", v.KubeSystemUUID);
  Always(w, "connectionInfo", v.ConnectionInfo);
  Always(w, "communicationHostForClient", v.CommunicationHostForClient);
  OmitEmpty(w, "latestAgentVersionUnixDefault", v.LatestAgentVersionUnixDefault);
  OmitEmpty(w, "latestAgentVersionUnixPaas", v.LatestAgentVersionUnixPaas);
  OmitEmpty(w, "conditions", v.Conditions);
  Always(w, "lumiAgent", v.LumiAgent);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, VadiDodaStatus& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::codec::Is(k, "phase")) return Read(f, p, out.Phase);
    if (k8s::codec::Is(k, "updatedTimestamp")) return Read(f, p, out.UpdatedTimestamp);
    if (k8s::codec::Is(k, "lastPaaSTokenProbeTimestamp"))
      return Read(f, p, out.LastPaaSTokenProbeTimestamp);
    if (k8s::codec::Is(k, "tokens")) return Read(f, p, out.Tokens);
    if (k8s::codec::Is(k, "lastClusterVersionProbeTimestamp")) {
      return Read(f, p, out.LastClusterVersionProbeTimestamp);
    }
    if (k8s::codec::Is(k, "kubeSystemUUID")) return Read(f, p, out.KubeSystemUUID);
    if (k8s::codec::Is(k, "connectionInfo")) return Read(f, p, out.ConnectionInfo);
    if (k8s::codec::Is(k, "communicationHostForClient"))
      return Read(f, p, out.CommunicationHostForClient);
    if (k8s::codec::Is(k, "latestAgentVersionUnixDefault"))
      return Read(f, p, out.LatestAgentVersionUnixDefault);
    if (k8s::codec::Is(k, "latestAgentVersionUnixPaas"))
      return Read(f, p, out.LatestAgentVersionUnixPaas);
    if (k8s::codec::Is(k, "conditions")) return Read(f, p, out.Conditions);
    if (k8s::codec::Is(k, "lumiAgent")) return Read(f, p, out.LumiAgent);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, VadiDodaStatus& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, VadiDodaStatus& out) {
  return ReadFields(v, path, out);
}

void Write(json::Writer& w, const VadiDoda& v) {
  w.BeginObject();
  k8s::metav1::WriteInline(w, v.TypeMeta);
  Always(w, "metadata", v.ObjectMeta);
  Always(w, "spec", v.Spec);
  Always(w, "status", v.Status);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, VadiDoda& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    if (k8s::metav1::IsInlineField(k)) return k8s::metav1::ReadInline(k, f, p, out.TypeMeta);
    if (k8s::codec::Is(k, "metadata")) return Read(f, p, out.ObjectMeta);
    if (k8s::codec::Is(k, "spec")) return Read(f, p, out.Spec);
    if (k8s::codec::Is(k, "status")) return Read(f, p, out.Status);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, VadiDoda& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, VadiDoda& out) { return ReadFields(v, path, out); }

void Write(json::Writer& w, const VadiDodaList& v) {
  w.BeginObject();
  k8s::metav1::WriteInline(w, v.TypeMeta);
  Always(w, "metadata", v.ListMeta);
  // Items are never left out; an absent list is null.
  Always(w, "items", v.Items);
  w.EndObject();
}

namespace {
template <typename Src>
auto ReadFields(Src& v, const Path& path, VadiDodaList& out) {
  return ReadObject(v, path, [&](std::string_view k, auto& f, const Path& p) {
    using k8s::codec::Read;
    if (k8s::metav1::IsInlineField(k)) return k8s::metav1::ReadInline(k, f, p, out.TypeMeta);
    if (k8s::codec::Is(k, "metadata")) return Read(f, p, out.ListMeta);
    if (k8s::codec::Is(k, "items")) return Read(f, p, out.Items);
    return k8s::codec::Ignored(f);
  });
}
}  // namespace

errors::Error Read(const Value& v, const Path& path, VadiDodaList& out) {
  return ReadFields(v, path, out);
}
void Read(k8s::codec::Pull& v, const Path& path, VadiDodaList& out) {
  return ReadFields(v, path, out);
}

}  // namespace vadidoda
