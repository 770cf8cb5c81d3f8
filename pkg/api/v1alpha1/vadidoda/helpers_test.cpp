/*
 * Pins down what a VadiDoda resource answers when its helpers read Spec and Status, and how the
 * phase setters on its status behave. Each test builds a fresh resource, sets plain fields and
 * asks again, so no test depends on another. Where a helper hands out a span or pointer, the tests
 * compare addresses as well as content, because callers edit the resource through it. Where
 * several fields compete, tables of cases fix which one wins.
 */
#include "pkg/api/v1alpha1/vadidoda/helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vadidoda {
namespace {

using cvclient::CommunicationHost;

// The two flags hang on separate parts of Spec: turning on the classic full stack must not turn on
// injection as well.
TEST(Helpers, DeployFlagsFollowTheSpec) {
  VadiDoda dd;
  EXPECT_FALSE(dd.NeedsLumiAgent());
  EXPECT_FALSE(dd.NeedAppInjection());
  dd.Spec.ClassicFullStack.Enabled = true;
  EXPECT_TRUE(dd.NeedsLumiAgent());
  EXPECT_FALSE(dd.NeedAppInjection());
  dd.Spec.AgentModules.Enabled = true;
  EXPECT_TRUE(dd.NeedAppInjection());
}

// The order of precedence is the point here. A set image wins even when the modules are disabled;
// CSI needs both the enabled flag and an explicit true; what remains is "installer". So disabled
// with CSI true gives "installer", not "CSI".
TEST(Helpers, AgentModuleDeployMode) {
  struct Case {
    const char* name;
    bool enabled;
    std::string image;
    std::optional<bool> use_csi;
    std::string want;
  };
  const Case cases[] = {
      {"image, disabled", false, "registry/agent:1", std::nullopt, "image"},
      {"image wins over CSI", true, "registry/agent:1", true, "image"},
      {"enabled, CSI", true, "", true, "CSI"},
      {"enabled, CSI false", true, "", false, "installer"},
      {"enabled, CSI absent", true, "", std::nullopt, "installer"},
      {"disabled, CSI true", false, "", true, "installer"},
      {"disabled, nothing", false, "", std::nullopt, "installer"},
  };
  for (const Case& c : cases) {
    VadiDoda dd;
    dd.Spec.AgentModules.Enabled = c.enabled;
    dd.Spec.AgentModules.Image = c.image;
    dd.Spec.AgentModules.UseCSIDriver = c.use_csi;
    EXPECT_EQ(dd.AgentModuleDeployMode(), c.want) << c.name;
    // The driver is needed exactly when the mode is "CSI". With an image set it is not needed,
    // even if UseCSIDriver is true.
    EXPECT_EQ(dd.NeedsCSIDriver(), c.want == "CSI") << c.name;
  }
}

TEST(Helpers, ImagePullPolicy) {
  VadiDoda dd;
  // An unset policy is an empty string, which the getter replaces with the default.
  EXPECT_EQ(dd.GetAgentModuleImagePullPolicy(), "IfNotPresent");
  dd.Spec.AgentModules.ImagePullPolicy = "Always";
  EXPECT_EQ(dd.GetAgentModuleImagePullPolicy(), "Always");
  dd.Spec.AgentModules.ImagePullPolicy = "Never";
  EXPECT_EQ(dd.GetAgentModuleImagePullPolicy(), "Never");
}

TEST(Helpers, HostAttributesAndTags) {
  VadiDoda dd;
  dd.Spec.HostAttributes = "a=1";
  dd.Spec.HostTags = "t=2";
  EXPECT_EQ(dd.GetHostAttributes(), "a=1");
  EXPECT_EQ(dd.GetHostTags(), "t=2");
}

TEST(Helpers, EnvironmentIsTheResourceOwnList) {
  VadiDoda dd;
  std::vector<k8s::corev1::EnvVar> list(2);
  list[0].Name = "A";
  list[1].Name = "B";
  dd.Spec.AgentModules.Env = std::move(list);

  // Disabled: nothing to inject, whatever the list holds.
  EXPECT_TRUE(dd.GetLumiAgentEnvironment().empty());
  // The cast picks the const overload; a plain call on the non-const resource would test the
  // mutable one twice.
  EXPECT_TRUE(std::as_const(dd).GetLumiAgentEnvironment().empty());

  dd.Spec.AgentModules.Enabled = true;
  // The result is a span into the stored vector, so it dangles once that vector is replaced or
  // reallocated.
  auto env = dd.GetLumiAgentEnvironment();
  ASSERT_EQ(env.size(), 2u);
  // Equal data pointers show that nothing was copied, which the write through the span below
  // relies on.
  EXPECT_EQ(env.data(), dd.Spec.AgentModules.Env->data());
  env[1].Value = "changed";
  EXPECT_EQ((*dd.Spec.AgentModules.Env)[1].Value, "changed");
  EXPECT_EQ(std::as_const(dd).GetLumiAgentEnvironment().data(), dd.Spec.AgentModules.Env->data());
}

TEST(Helpers, InitResourcesIsTheResourceOwnValue) {
  VadiDoda dd;
  EXPECT_EQ(dd.InitResources(), nullptr);
  EXPECT_EQ(std::as_const(dd).InitResources(), nullptr);

  dd.Spec.AgentModules.Resources.emplace();
  k8s::corev1::ResourceRequirements* resources = dd.InitResources();
  ASSERT_NE(resources, nullptr);
  // The address must be that of the value inside the optional. With a copy, limits filled in by a
  // caller would never reach the resource.
  EXPECT_EQ(resources, &*dd.Spec.AgentModules.Resources);
  EXPECT_EQ(std::as_const(dd).InitResources(), resources);
  resources->Limits.emplace();
  EXPECT_TRUE(dd.Spec.AgentModules.Resources->Limits.has_value());
}

// An explicit autoUpdate decides whatever the version is. When it is absent, an empty version or
// the exact text "latest" follows updates; "Latest" counts as pinned because case matters.
TEST(Helpers, ShouldAutoUpdateLumiAgent) {
  struct Case {
    std::string version;
    std::optional<bool> auto_update;
    bool want;
  };
  const Case cases[] = {
      {"", std::nullopt, true},
      {"latest", std::nullopt, true},
      {"", false, false},
      {"latest", false, false},
      {"latest", true, true},
      {"1.2.3", true, true},
      {"1.2.3", false, false},
      {"Latest", false, false},
      {"Latest", true, true},
      // A pinned version without "autoUpdate" stays where it is.
      {"1.2.3", std::nullopt, false},
      {"Latest", std::nullopt, false},
  };
  for (const Case& c : cases) {
    VadiDoda dd;
    dd.Spec.LumiAgent.Version = c.version;
    dd.Spec.LumiAgent.AutoUpdate = c.auto_update;
    EXPECT_EQ(dd.ShouldAutoUpdateLumiAgent(), c.want)
        << "version \"" << c.version << "\" autoUpdate "
        << (c.auto_update ? (*c.auto_update ? "true" : "false") : "absent");
  }
}

TEST(Helpers, TokensAndDaemonSetName) {
  VadiDoda dd;
  dd.ObjectMeta.Name = "prod";
  dd.Status.Tokens = "from-status";
  // The status already holds tokens, yet the resource's name is returned: Status.Tokens plays no
  // part in the fallback.
  EXPECT_EQ(dd.Tokens(), "prod");
  dd.Spec.Tokens = "from-spec";
  EXPECT_EQ(dd.Tokens(), "from-spec");
  // The DaemonSet name is built from the resource's name and is unaffected by the tokens set
  // above.
  EXPECT_EQ(dd.LumiAgentDaemonsetName(), "prod-lumiagent");
}

VadiDoda WithStatusHosts() {
  VadiDoda dd;
  dd.Status.ConnectionInfo.AccountGUID = "status-account";
  dd.Status.ConnectionInfo.CommunicationHosts = std::vector{
      CommunicationHostStatus{.Protocol = "https", .Host = "a.example", .Port = 8443},
      CommunicationHostStatus{.Protocol = "http", .Host = "b.example", .Port = 80},
  };
  return dd;
}

// The same two endpoints as in WithStatusHosts, in the client's type. Change both together, or the
// fallback cases stop matching.
const std::vector<CommunicationHost> kStatusHosts = {
    {"https", "a.example", 8443},
    {"http", "b.example", 80},
};

// Hosts and account come from one source together, never mixed: a valid URL with an empty account
// gives "", not "status-account". An https URL without a port gets 443, and a path such as "/x" is
// dropped. An ftp scheme or a missing scheme sends both values back to the status.
TEST(Helpers, ConnectionInfo) {
  struct Case {
    const char* name;
    std::string url;
    std::string account;
    std::vector<CommunicationHost> want_hosts;
    std::string want_account;
  };
  const Case cases[] = {
      {"valid URL wins over status", "https://10.0.0.5", "a", {{"https", "10.0.0.5", 443}}, "a"},
      {"valid URL with empty account", "http://ctl:9000/x", "", {{"http", "ctl", 9000}}, ""},
      {"rejected URL falls back", "ftp://10.0.0.5", "a", kStatusHosts, "status-account"},
      {"unparsable URL falls back", "10.0.0.5:8443", "a", kStatusHosts, "status-account"},
      {"no URL", "", "a", kStatusHosts, "status-account"},
  };
  for (const Case& c : cases) {
    VadiDoda dd = WithStatusHosts();
    dd.Spec.ControllerInfo.ControllerUrl = c.url;
    dd.Spec.ControllerInfo.AccountGUID = c.account;
    cvclient::ConnectionInfo got = dd.ConnectionInfo();
    EXPECT_EQ(got.CommunicationHosts, c.want_hosts) << c.name;
    EXPECT_EQ(got.AccountGUID, c.want_account) << c.name;
    // The status list is read alone, whatever Spec says.
    EXPECT_EQ(dd.CommunicationHosts(), kStatusHosts) << c.name;
  }
}

// An absent host list in the status reads as an empty vector, so callers need no separate check
// for it.
TEST(Helpers, ConnectionInfoWithNothingIsEmpty) {
  VadiDoda dd;
  cvclient::ConnectionInfo got = dd.ConnectionInfo();
  EXPECT_TRUE(got.CommunicationHosts.empty());
  EXPECT_EQ(got.AccountGUID, "");
  EXPECT_TRUE(dd.CommunicationHosts().empty());
}

TEST(Helpers, CommunicationHostForClient) {
  VadiDoda dd;
  EXPECT_EQ(dd.CommunicationHostForClient(), CommunicationHost{});
  dd.Status.CommunicationHostForClient = {.Protocol = "https", .Host = "c.example", .Port = 4};
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(dd.CommunicationHostForClient(), (CommunicationHost{"https", "c.example", 4}));
}

TEST(Phase, SetPhaseReportsChange) {
  VadiDodaStatus status;
  EXPECT_TRUE(status.SetPhase("Running"));
  EXPECT_EQ(status.Phase, "Running");
  EXPECT_FALSE(status.SetPhase("Running"));
  EXPECT_TRUE(status.SetPhase("running"));  // exact texts
  EXPECT_EQ(status.Phase, "running");
  // Clearing the phase counts as a change like any other; an empty text gets no special treatment.
  EXPECT_TRUE(status.SetPhase(""));
  EXPECT_EQ(status.Phase, "");
  EXPECT_FALSE(status.SetPhase(""));
}

TEST(Phase, SetPhaseLeavesOtherFieldsAlone) {
  VadiDodaStatus status;
  status.Conditions.emplace();
  status.Conditions->push_back({});
  status.Tokens = "t";
  VadiDodaStatus before = status;
  status.SetPhase("Deploying");
  // Putting the old phase back lets one comparison of whole records cover the other fields,
  // including ones added later.
  status.Phase = before.Phase;
  EXPECT_EQ(status, before);
}

TEST(Phase, SetPhaseOnError) {
  VadiDodaStatus status;
  status.Phase = "Running";
  // A default-constructed Error stands for "no error".
  EXPECT_FALSE(status.SetPhaseOnError(errors::Error()));
  EXPECT_EQ(status.Phase, "Running");

  errors::Error err = errors::New("boom");
  EXPECT_TRUE(status.SetPhaseOnError(err));
  EXPECT_EQ(status.Phase, "Error");
  EXPECT_FALSE(status.SetPhaseOnError(err));
  EXPECT_EQ(status.Phase, "Error");
  // A later success does not clear "Error"; leaving that phase takes a SetPhase call.
  EXPECT_FALSE(status.SetPhaseOnError(errors::Error()));
  EXPECT_EQ(status.Phase, "Error");
}

}  // namespace
}  // namespace vadidoda
