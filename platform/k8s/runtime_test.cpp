/*
 * Checks the registry, the apiVersion parsing and the log form of the meta kinds. The scheme tests
 * use two small types that claim the same kind name, so that a clash can be provoked after a
 * successful registration. An errors::Error converts to true when it holds an error, so
 * ASSERT_FALSE on a registration means that it succeeded. The log test sends each value through a
 * logger that ends in a recording writer and compares the text of the line.
 */
#include "platform/k8s/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/k8s/meta.h"
#include "platform/log/core.h"
#include "platform/log/recording_writer.h"

namespace k8s {
namespace {

// AddKnownTypes takes the kind name from kKind, and SetGroupVersionKind stores the kind in the
// TypeMeta member, where the tests read it back.
struct Widget : metav1::TypedObject<Widget> {
  static constexpr std::string_view kKind = "Widget";
  metav1::TypeMeta TypeMeta;
};
struct Gadget : metav1::TypedObject<Gadget> {
  static constexpr std::string_view kKind = "Widget";  // clashes with Widget on purpose
  metav1::TypeMeta TypeMeta;
};

const schema::GroupVersion kGV{"example.com", "v1"};

TEST(SchemeTest, BuilderRunsStepsInOrderAndStopsAtTheFirstError) {
  runtime::SchemeBuilder builder(kGV);
  std::vector<int> ran;
  builder.Register([&](runtime::Scheme&) {
    ran.push_back(1);
    return errors::Error();
  });
  builder.Register([&](runtime::Scheme&) {
    ran.push_back(2);
    return errors::New("step two failed");
  });
  builder.Register([&](runtime::Scheme&) {
    ran.push_back(3);
    return errors::Error();
  });
  runtime::Scheme scheme;
  // The third step would push 3, so a list of 1 and 2 shows both the order and the early stop.
  EXPECT_EQ(builder.AddToScheme(scheme).Message(), "step two failed");
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(SchemeTest, KnownTypesStepRegistersTheKindsAndTheMetaKinds) {
  runtime::Scheme scheme;
  EXPECT_FALSE(scheme.Recognizes(kGV.WithKind("Widget")));
  ASSERT_FALSE(metav1::KnownTypesStep<Widget>(kGV)(scheme));
  // Running it twice is harmless.
  ASSERT_FALSE(metav1::KnownTypesStep<Widget>(kGV)(scheme));
  for (std::string_view kind :
       {"Widget", "WatchEvent", "ListOptions", "GetOptions", "DeleteOptions", "CreateOptions",
        "UpdateOptions", "PatchOptions"}) {
    EXPECT_TRUE(scheme.Recognizes(kGV.WithKind(kind))) << kind;
  }
  for (std::string_view kind :
       {"Status", "APIVersions", "APIGroupList", "APIGroup", "APIResourceList"}) {
    EXPECT_TRUE(scheme.Recognizes(runtime::kUnversioned.WithKind(kind))) << kind;
  }
  // The watch event is also registered under the group's internal version, while Widget stays
  // unknown in a version that was not given to the step.
  EXPECT_TRUE(scheme.Recognizes({"example.com", "__internal", "WatchEvent"}));
  EXPECT_FALSE(scheme.Recognizes({"example.com", "v2", "Widget"}));

  auto made = scheme.New(kGV.WithKind("Widget"));
  ASSERT_TRUE(made.has_value());
  // New returns a pointer to Object, so the cast is needed to show that the factory built a
  // Widget.
  EXPECT_NE(dynamic_cast<Widget*>(made->get()), nullptr);
  // One kind, although the step ran twice: the repeated registration adds no second entry to
  // kinds_.
  EXPECT_EQ(scheme.ObjectKinds(Widget{}),
            std::vector<schema::GroupVersionKind>{kGV.WithKind("Widget")});
  EXPECT_EQ(scheme.New({"example.com", "v1", "Nope"}).error().Message(),
            R"(no kind "Nope" is registered for version "example.com/v1")");
  EXPECT_TRUE(scheme.IsUnversioned(metav1::Status{}));

  // Another type under a taken kind is refused.
  errors::Error clash = scheme.AddKnownTypes<Gadget>(kGV);
  ASSERT_TRUE(clash);
  EXPECT_NE(clash.Message().find("double registration"), std::string::npos);
  // The empty version is refused before the kind is looked up, so this fails though Widget is
  // already registered under v1.
  EXPECT_TRUE(scheme.AddKnownTypes<Widget>({"example.com", ""}));  // version required
}

TEST(SchemeTest, TypeMetaCarriesTheGroupVersionKind) {
  Widget w;
  w.SetGroupVersionKind(kGV.WithKind("Widget"));
  EXPECT_EQ(w.TypeMeta.APIVersion, "example.com/v1");
  EXPECT_EQ(w.TypeMeta.Kind, "Widget");
  EXPECT_EQ(w.GetObjectKind()->GroupVersionKind(), kGV.WithKind("Widget"));
  // The reported kind follows the fields: a text without a slash puts "v1" in the version and
  // leaves the group empty.
  w.TypeMeta.APIVersion = "v1";
  EXPECT_EQ(w.GroupVersionKind(), (schema::GroupVersionKind{"", "v1", "Widget"}));
  auto copy = w.DeepCopyObject();
  EXPECT_EQ(copy->GetObjectKind()->GroupVersionKind().Version, "v1");
}

TEST(SchemeTest, APIVersionSplitsAsKubernetesReadsIt) {
  struct Case {
    std::string_view text, group, version;
  };
  const Case cases[] = {
      {"apps/v1", "apps", "v1"}, {"v1", "", "v1"},  {"", "", ""},           {"/", "", ""},
      {"a/", "a", ""},           {"/v1", "", "v1"}, {"a/b/c", "", "a/b/c"},
  };
  for (const Case& c : cases) {
    schema::GroupVersionRef gv = schema::SplitAPIVersion(c.text);
    EXPECT_EQ(gv.Group, c.group) << c.text;
    EXPECT_EQ(gv.Version, c.version) << c.text;
    schema::GroupVersionKind gvk = schema::FromAPIVersionAndKind(c.text, "K");
    EXPECT_EQ(gvk, (schema::GroupVersionKind{std::string(c.group), std::string(c.version), "K"}));
  }
  // The strict parser refuses the text that the loop above reads leniently.
  EXPECT_FALSE(schema::ParseGroupVersion("a/b/c").has_value());
}

// The meta kinds are objects in log pairs: a reference in the pairs of a call, their JSON
// form in fixed pairs. They have no object metadata, so the name is empty.
TEST(MetaKindsTest, AreLogValues) {
  metav1::ListOptions list;
  list.TypeMeta = {"ListOptions", "meta.k8s.io/v1"};
  list.LabelSelector = "app=<x>";
  // A zero that was set is still printed, as "timeoutSeconds":0, while the untouched options below
  // print as {}.
  list.TimeoutSeconds = 0;
  metav1::Status status;
  status.TypeMeta = {"Status", "v1"};
  status.Outcome = "Failure";
  status.Code = 404;
  metav1::WatchEvent event;
  event.Type = "ADDED";
  // The space after the comma is absent from the expected fixed form, so the embedded JSON must be
  // compacted rather than copied as it is.
  event.ObjectJSON = R"({"kind":"Pod", "apiVersion":"v1"})";
  metav1::WatchEvent broken;
  // Not valid JSON, so the fixed form must give null for the object, which keeps the line
  // parseable.
  broken.ObjectJSON = "{";
  metav1::APIGroup group;
  group.Name = "apps";
  group.Versions = {{"apps/v1", "v1"}};
  group.PreferredVersion = {"apps/v1", "v1"};
  // A log value refers to its object, which must outlive the table.
  const metav1::DeleteOptions options;
  struct Case {
    logging::Value value;
    std::string call, fixed;
  };
  const Case cases[] = {
      {list, R"({"apiVersion":"meta.k8s.io/v1","kind":"ListOptions","name":""})",
       R"({"kind":"ListOptions","apiVersion":"meta.k8s.io/v1","labelSelector":"app=<x>",)"
       R"("timeoutSeconds":0})"},
      {status, R"({"apiVersion":"v1","kind":"Status","name":""})",
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","code":404})"},
      {event, R"({"name":""})", R"({"type":"ADDED","object":{"kind":"Pod","apiVersion":"v1"}})"},
      {broken, R"({"name":""})", R"({"type":"","object":null})"},
      {group, R"({"name":""})",
       R"({"name":"apps","versions":[{"groupVersion":"apps/v1","version":"v1"}],)"
       R"("preferredVersion":{"groupVersion":"apps/v1","version":"v1"}})"},
      {options, R"({"name":""})", "{}"},
  };
  for (const Case& c : cases) {
    auto out = std::make_shared<logging::RecordingWriter>();
    logging::Logger logger = logging::New(logging::ProductionConfig(out, logging::Level::kInfo));
    // The same pairs go in twice, once fixed through WithValues and once with the call, so a
    // single line shows both forms.
    const logging::Value pairs[] = {logging::Value("o"), c.value};
    logging::Logger fixed(logger.sink()->WithValues(pairs));
    fixed.sink()->Info(0, "m", pairs);
    ASSERT_EQ(out->writes.size(), 1u);
    // The fixed pair comes first under the repeated key "o", and the closing brace and newline pin
    // the call's pair to the end of the line.
    EXPECT_NE(out->writes[0].find("\"o\":" + c.fixed + ",\"o\":" + c.call + "}\n"),
              std::string::npos)
        << out->writes[0];
  }
}

}  // namespace
}  // namespace k8s
