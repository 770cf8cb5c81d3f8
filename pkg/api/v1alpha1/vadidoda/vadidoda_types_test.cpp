/*
 * Checks the JSON form of the resource records in both directions, and how resources look when
 * logged. Golden files fix the full and the empty resource byte for byte, while short inline texts
 * cover omitted fields, nulls, unknown keys and error messages. Most checks go through Decode and
 * Encode; the log test calls Write directly with its own writer options to get the expected text.
 * The tests share no state beyond the golden files they read.
 */
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "pkg/api/v1alpha1/vadidoda/groupversion_info.h"
#include "platform/log/core.h"
#include "platform/log/recording_writer.h"

namespace vadidoda {
namespace {

using k8s::codec::Decode;
using k8s::codec::Encode;
using ::testing::HasSubstr;

// Reads a test file below CERT_SOURCE_DIR, or below the working directory when that is unset. A
// missing file is reported here but does not stop the caller, which goes on with an empty text.
std::string Golden(std::string_view name) {
  const char* root = std::getenv("CERT_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/pkg/api/v1alpha1/vadidoda/testdata/";
  path += name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  // One trailing newline is dropped, since Encode writes none; any further one would stay and
  // break the byte comparison.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  EXPECT_FALSE(out.empty()) << "missing golden file " << path;
  return out;
}

TEST(VadiDodaJsonTest, FullResourceRoundTripsByteForByte) {
  const std::string text = Golden("vadidoda_full.json");
  auto vd = Decode<VadiDoda>(text);
  ASSERT_TRUE(vd.has_value()) << vd.error().Message();
  // A few fields as read, so a reader that drops everything cannot pass on symmetry alone.
  EXPECT_EQ(vd->ObjectMeta.Annotations->at("note"), "<b>a & b</b>");
  // Comparing the optional itself is enough: an absent value is unequal to 120, so a dropped field
  // fails the check without being dereferenced.
  EXPECT_EQ(vd->Spec.ClassicFullStack.WaitReadySeconds, 120);
  EXPECT_EQ(vd->Spec.AgentModules.Env->at(2).ValueFrom->ResourceFieldRef->Divisor.String(), "1Mi");
  EXPECT_EQ(vd->Status.LumiAgent.VersionStatus.Version, "1.2.3");
  EXPECT_EQ(vd->Status.ConnectionInfo.CommunicationHosts->at(1).Port, 8080u);
  // Passes for a present false alone; an absent value would not equal false.
  EXPECT_EQ(vd->Spec.LumiAgent.AutoUpdate, false);
  EXPECT_EQ(vd->GetName(), "prod");

  const std::string written = Encode(*vd);
  // The golden file must match Encode exactly, including key order and spacing.
  EXPECT_EQ(written, text);
  // The check above lets the test go on, so this one tells a mere change of text from a loss of
  // content.
  auto again = Decode<VadiDoda>(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *vd);
}

// The resource's JSON form as a log line carries it: "<", ">" and "&" as they are.
template <typename T>
std::string LogJson(const T& record) {
  // The writer appends to this string, so it has to be declared first and outlive the writer.
  std::string out;
  json::Writer w(out, json::WriterOptions{{false, true}, json::FloatForm::kStandard, false});
  Write(w, record);
  return out;
}

// Resources are objects in log pairs: a reference with kind, namespace and name in the pairs
// of a call, their JSON form in fixed pairs.
TEST(VadiDodaLogTest, ResourcesAreLogValues) {
  auto vd = Decode<VadiDoda>(Golden("vadidoda_full.json"));
  ASSERT_TRUE(vd.has_value()) << vd.error().Message();
  // Without a kind set, the log reference carries the name alone, as the unnamed resource below
  // shows.
  vd->SetGroupVersionKind(GroupVersion.WithKind("VadiDoda"));
  vd->SetNamespace("lumi");
  VadiDoda unnamed;
  VadiDodaList list;
  list.SetGroupVersionKind(GroupVersion.WithKind("VadiDodaList"));
  list.Items.emplace().push_back(*vd);
  const std::string api = GroupVersion.Group + "/v1alpha1";
  struct Case {
    logging::Value value;
    std::string call, fixed;
  };
  const Case cases[] = {
      {*vd, R"({"apiVersion":")" + api + R"(","kind":"VadiDoda","namespace":"lumi","name":"prod"})",
       LogJson(*vd)},
      {unnamed, R"({"name":""})", LogJson(unnamed)},
      {list, R"({"apiVersion":")" + api + R"(","kind":"VadiDodaList","name":""})", LogJson(list)},
  };
  // Guards the table: if LogJson escaped these characters, expected and logged text could agree on
  // the wrong form.
  EXPECT_THAT(LogJson(*vd), HasSubstr("<b>a & b</b>"));
  for (const Case& c : cases) {
    // The pointer is shared so that the test can still read the recorded lines after handing the
    // writer to the logger.
    auto out = std::make_shared<logging::RecordingWriter>();
    logging::Logger logger = logging::New(logging::ProductionConfig(out, logging::Level::kInfo));
    // The same value goes in twice under one key, first as a fixed pair and then as a pair of the
    // call, so one line shows both forms.
    logger.WithValues("o", c.value).Info("m", "o", c.value);
    ASSERT_EQ(out->writes.size(), 1u);
    // The closing brace and newline in the expected text also check that the fixed pair comes
    // first and the call's pair ends the line.
    EXPECT_THAT(out->writes[0], HasSubstr("\"o\":" + c.fixed + ",\"o\":" + c.call + "}\n"));
  }
}

TEST(VadiDodaJsonTest, EmptyResourceKeepsItsAlwaysFields) {
  // "apiUrl" present and empty, "updatedTimestamp" null, the status records as {}, no
  // "phase", "classicFullStack" with "resources":{}.
  const std::string expected = Golden("vadidoda_empty.json");
  EXPECT_EQ(Encode(VadiDoda{}), expected);
  auto back = Decode<VadiDoda>(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, VadiDoda{});
  // The status is also checked alone, so that a change to its fields shows up without the golden
  // file.
  EXPECT_EQ(Encode(VadiDodaStatus{}),
            R"({"updatedTimestamp":null,"connectionInfo":{},"communicationHostForClient":{},)"
            R"("lumiAgent":{}})");
}

TEST(VadiDodaJsonTest, EmptyFieldRules) {
  VadiDodaStatus status;
  status.ConnectionInfo.CommunicationHosts.emplace();
  // Port 0 is the unset value of a plain number, so this host is written without a "port" key,
  // while the next one keeps 443.
  status.ConnectionInfo.CommunicationHosts->push_back({"https", "a", 0});
  status.ConnectionInfo.CommunicationHosts->push_back({"https", "b", 443});
  status.LumiAgent.VersionStatus.Version = "1.0";
  // The empty address disappears from the instance, leaving {"podName":"p"}.
  status.LumiAgent.Instances.emplace()["n"] = {"p", ""};
  EXPECT_EQ(Encode(status),
            R"({"updatedTimestamp":null,"connectionInfo":{"communicationHosts":[)"
            R"({"protocol":"https","host":"a"},{"protocol":"https","host":"b","port":443}]},)"
            R"("communicationHostForClient":{},"lumiAgent":{"version":"1.0",)"
            R"("instances":{"n":{"podName":"p"}}}})");

  // Present optionals are written even when false or zero; empty lists are left out.
  FullStackSpec fs;
  // In contrast to the port above, this zero sits in an optional, and being present is what
  // counts.
  fs.WaitReadySeconds = 0;
  fs.Env.emplace();
  fs.Tolerations.emplace();
  AgentModulesSpec am;
  am.UseCSIDriver = false;
  am.Resources.emplace();
  EXPECT_EQ(Encode(fs), R"({"waitReadySeconds":0,"resources":{}})");
  EXPECT_EQ(Encode(am), R"({"resources":{},"useCSIDriver":false})");
}

// An absent list is written as null and an empty one as [], so the two stay distinct, unlike the
// omitted lists in the records' other fields.
TEST(VadiDodaJsonTest, ListItems) {
  VadiDodaList list;
  EXPECT_EQ(Encode(list), R"({"metadata":{},"items":null})");
  list.Items.emplace();
  EXPECT_EQ(Encode(list), R"({"metadata":{},"items":[]})");
  list.TypeMeta = {"VadiDodaList", "corvane.com/v1alpha1"};
  // A count of 0 is written once it has been set; the first expectation shows metadata as {} when
  // it has not.
  list.ListMeta.RemainingItemCount = 0;
  list.ListMeta.Continue = "c";
  list.Items->emplace_back().ObjectMeta.Name = "a";
  const std::string text = Encode(list);
  EXPECT_EQ(text,
            R"({"kind":"VadiDodaList","apiVersion":"corvane.com/v1alpha1","metadata":)"
            R"({"continue":"c","remainingItemCount":0},"items":[{"metadata":{"name":"a",)"
            R"("creationTimestamp":null},"spec":{"apiUrl":"","controllerInfo":{},"lumiAgent":{},)"
            R"("agentModules":{},"classicFullStack":{"resources":{}}},"status":{)"
            R"("updatedTimestamp":null,"connectionInfo":{},"communicationHostForClient":{},)"
            R"("lumiAgent":{}}}]})");
  auto back = Decode<VadiDodaList>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, list);
  // Null reads back as an absent list, matching how an absent list is written.
  auto null_items = Decode<VadiDodaList>(R"({"items":null})");
  ASSERT_TRUE(null_items.has_value());
  EXPECT_FALSE(null_items->Items.has_value());
}

// Nulls at any of these depths leave the field at its default. Keys match by exact case: if
// "ApiUrl" were taken for "apiUrl", the spec would hold "x" and the comparison would fail. An
// unknown key is skipped together with its nested value.
TEST(VadiDodaJsonTest, NullReadsAsEmptyAndUnknownKeysAreIgnored) {
  auto vd = Decode<VadiDoda>(
      R"({"metadata":null,"spec":{"apiUrl":null,"proxy":null,"agentModules":{"env":null},)"
      R"("ApiUrl":"x","future":{"a":[1]}},"status":{"updatedTimestamp":null,"conditions":null}})");
  ASSERT_TRUE(vd.has_value()) << vd.error().Message();
  EXPECT_EQ(*vd, VadiDoda{});
}

// Paths join object keys with dots and put list indexes and map keys in brackets, as in
// communicationHosts[1] and limits[cpu]. The range cases use the first value past each limit:
// 65536 for 16 bits and 4294967296 for 32. Byte positions count from 0: the unclosed text is 10
// bytes long and fails at 10, its end, while "tru" is reported at 18, where the bad word starts.
TEST(VadiDodaJsonTest, DecodingErrorsNameTheFieldPath) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"spec":{"classicFullStack":{"waitReadySeconds":65536}}})",
       "spec.classicFullStack.waitReadySeconds: number 65536 is out of range for an unsigned "
       "16-bit integer"},
      {R"({"spec":{"classicFullStack":{"waitReadySeconds":-1}}})",
       "spec.classicFullStack.waitReadySeconds: number -1 is out of range"},
      {R"({"status":{"connectionInfo":{"communicationHosts":[{},{"port":4294967296}]}}})",
       "status.connectionInfo.communicationHosts[1].port: number 4294967296 is out of range for "
       "an unsigned 32-bit integer"},
      {R"({"status":{"communicationHostForClient":{"port":"443"}}})",
       "status.communicationHostForClient.port: expected a number, got string"},
      {R"({"spec":{"agentModules":{"resources":{"limits":{"cpu":"lots"}}}}})",
       R"(spec.agentModules.resources.limits[cpu]: invalid quantity "lots": quantities must match)"},
      {R"({"status":{"lumiAgent":{"lastUpdateProbeTimestamp":"2024-13-01T00:00:00Z"}}})",
       R"(status.lumiAgent.lastUpdateProbeTimestamp: parsing time "2024-13-01T00:00:00Z": month)"},
      {R"({"status":{"lumiAgent":{"instances":{"n":{"podName":5}}}}})",
       "status.lumiAgent.instances[n].podName: expected a string, got number"},
      {R"({"spec":{"classicFullStack":{"tolerations":[{"tolerationSeconds":1.5}]}}})",
       "spec.classicFullStack.tolerations[0].tolerationSeconds: number 1.5 is not an integer"},
      {R"({"spec":{"skipCertCheck":"true"}})",
       "spec.skipCertCheck: expected a boolean, got string"},
      {R"({"spec":[]})", "spec: expected an object, got array"},
      {R"({"kind":7})", "kind: expected a string, got number"},
      {R"({"spec":{"agentModules":{"env":{}}}})",
       "spec.agentModules.env: expected an array, got object"},
      {R"("x")", "expected an object, got string"},
      {R"({"spec":{})", "invalid JSON at byte 10: incomplete JSON"},
      {R"({"spec":{"apiUrl":tru}})", "spec.apiUrl: invalid JSON at byte 18: syntax error"},
      {R"({"status":{"conditions":[{"type":"A"},{"type":"B",}]}})",
       "status.conditions[1]: invalid JSON at byte 50: syntax error"},
  };
  for (const Case& c : cases) {
    auto vd = Decode<VadiDoda>(c.json);
    ASSERT_FALSE(vd.has_value()) << c.json;
    // Several expected messages are just the leading part of the real one, so a substring match is
    // used.
    EXPECT_THAT(vd.error().Message(), HasSubstr(std::string(c.message))) << c.json;
  }
  auto list = Decode<VadiDodaList>(R"({"items":[{},{"spec":{"apiUrl":1}}]})");
  ASSERT_FALSE(list.has_value());
  // Here the whole message is compared, which also shows that nothing stands before the path.
  EXPECT_EQ(list.error().Message(), "items[1].spec.apiUrl: expected a string, got number");
}

}  // namespace
}  // namespace vadidoda
