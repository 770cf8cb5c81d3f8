#include "platform/k8s/runtime.h"

#include <gtest/gtest.h>

#include "platform/k8s/meta.h"

namespace k8s {
namespace {

struct Widget : metav1::SimpleObject<Widget> {
  static constexpr std::string_view kKind = "Widget";
  metav1::TypeMeta TypeMeta;
};
struct Gadget : metav1::SimpleObject<Gadget> {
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
  EXPECT_TRUE(scheme.Recognizes({"example.com", "__internal", "WatchEvent"}));
  EXPECT_FALSE(scheme.Recognizes({"example.com", "v2", "Widget"}));

  auto made = scheme.New(kGV.WithKind("Widget"));
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(dynamic_cast<Widget*>(made->get()), nullptr);
  EXPECT_EQ(scheme.ObjectKinds(Widget{}),
            std::vector<schema::GroupVersionKind>{kGV.WithKind("Widget")});
  EXPECT_EQ(scheme.New({"example.com", "v1", "Nope"}).error().Message(),
            R"(no kind "Nope" is registered for version "example.com/v1")");
  EXPECT_TRUE(scheme.IsUnversioned(metav1::Status{}));

  // Another type under a taken kind is refused.
  errors::Error clash = scheme.AddKnownTypes<Gadget>(kGV);
  ASSERT_TRUE(clash);
  EXPECT_NE(clash.Message().find("double registration"), std::string::npos);
  EXPECT_TRUE(scheme.AddKnownTypes<Widget>({"example.com", ""}));  // version required
}

TEST(SchemeTest, TypeMetaCarriesTheGroupVersionKind) {
  Widget w;
  w.SetGroupVersionKind(kGV.WithKind("Widget"));
  EXPECT_EQ(w.TypeMeta.APIVersion, "example.com/v1");
  EXPECT_EQ(w.TypeMeta.Kind, "Widget");
  EXPECT_EQ(w.GetObjectKind()->GroupVersionKind(), kGV.WithKind("Widget"));
  w.TypeMeta.APIVersion = "v1";
  EXPECT_EQ(w.GroupVersionKind(), (schema::GroupVersionKind{"", "v1", "Widget"}));
  auto copy = w.DeepCopyObject();
  EXPECT_EQ(copy->GetObjectKind()->GroupVersionKind().Version, "v1");
}

}  // namespace
}  // namespace k8s
