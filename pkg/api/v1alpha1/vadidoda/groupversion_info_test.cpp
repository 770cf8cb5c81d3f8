/*
 * Checks the group version, the registration of both kinds, the package logger and the accessors
 * of the object interfaces. The builder and the logger are process-wide and are set up once, so a
 * test that needs the state before start-up runs its body in a child process and reports through
 * the exit code. The other tests share one process and hold in any order, because repeated
 * start-up adds nothing.
 */
#include "pkg/api/v1alpha1/vadidoda/groupversion_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "pkg/api/v1alpha1/vadidoda/operator_domain.h"
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"
#include "pkg/logd/logger.h"

namespace vadidoda {
namespace {

TEST(GroupVersionTest, IsTheOperatorDomainAndV1alpha1) {
  EXPECT_EQ(GroupVersion.Group, kOperatorDomain);
  EXPECT_EQ(GroupVersion.Version, "v1alpha1");
  EXPECT_EQ(GroupVersion.String(), std::string(kOperatorDomain) + "/v1alpha1");
}

TEST(GroupVersionTest, AddToSchemeRegistersBothKindsOnlyWhereItRuns) {
  Init();
  Init();  // start-up is idempotent: still one step
  // The size counts registration steps, not kinds: one step covers both kinds, and a second
  // Register call would make it 2.
  EXPECT_EQ(SchemeBuilder.size(), 1u);

  const auto kind = GroupVersion.WithKind("VadiDoda");
  const auto list_kind = GroupVersion.WithKind("VadiDodaList");
  // Stays empty throughout, to show that registration reaches only the scheme passed in and no
  // shared registry.
  k8s::runtime::Scheme untouched;
  k8s::runtime::Scheme scheme;
  // An Error converts to true when it holds a failure, so false means that every step succeeded.
  ASSERT_FALSE(AddToScheme(scheme));
  EXPECT_TRUE(scheme.Recognizes(kind));
  EXPECT_TRUE(scheme.Recognizes(list_kind));
  // These two kinds come from the same single step as VadiDoda, under the resource's own group
  // version.
  EXPECT_TRUE(scheme.Recognizes(GroupVersion.WithKind("WatchEvent")));
  EXPECT_TRUE(scheme.Recognizes(GroupVersion.WithKind("DeleteOptions")));
  EXPECT_FALSE(untouched.Recognizes(kind));
  EXPECT_FALSE(untouched.Recognizes(list_kind));
  // Running it again on the same registry is harmless.
  EXPECT_FALSE(AddToScheme(scheme));

  auto made = scheme.New(kind);
  ASSERT_TRUE(made.has_value());
  // New hands back a general object; the cast proves that the scheme made the concrete type, and
  // the null check stops the test before the pointer is used below.
  auto* vd = dynamic_cast<VadiDoda*>(made->get());
  ASSERT_NE(vd, nullptr);
  EXPECT_EQ(scheme.ObjectKinds(*vd), std::vector<k8s::schema::GroupVersionKind>{kind});
}

// A library user who never ran the package's start-up still gets both kinds, also when many
// threads register at once. Run in a new process, as this binary's other tests run Init.
TEST(GroupVersionTest, AddToSchemeWithoutStartUpStillRegisters) {
  // This style starts the test binary again for the child, so the once flag in Init is still unset
  // there. A plain fork would inherit the start-up already done by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::vector<k8s::runtime::Scheme> schemes(kThreads);
        std::vector<bool> ok(kThreads, false);
        {
          std::vector<std::jthread> threads;
          for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
              ok[i] = !AddToScheme(schemes[i]) &&
                      schemes[i].Recognizes(GroupVersion.WithKind("VadiDoda")) &&
                      schemes[i].Recognizes(GroupVersion.WithKind("VadiDodaList"));
            });
          }
        }
        bool all = SchemeBuilder.size() == 1;
        for (bool b : ok) all = all && b;
        std::exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Nor does the package's logger need the start-up: it is the shared logger's child, not
// the discarding logger it is before.
TEST(GroupVersionTest, TheLoggerWithoutStartUpIsTheSharedOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Log runs Init by itself, so this first call in the child must already give an enabled logger
  // with a sink. The empty pattern puts no demand on what the child prints.
  EXPECT_EXIT(std::exit(Log().Enabled() && Log().sink() != nullptr ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(ObjectInterfaceTest, AccessorsForwardToTheEmbeddedParts) {
  VadiDoda vd;
  vd.SetGroupVersionKind(GroupVersion.WithKind("VadiDoda"));
  EXPECT_EQ(vd.TypeMeta.APIVersion, GroupVersion.String());
  EXPECT_EQ(vd.GetObjectKind()->GroupVersionKind(), GroupVersion.WithKind("VadiDoda"));

  // The setters are called through the interface and the results read from the object's own
  // fields, so a setter that wrote to a separate copy would fail.
  k8s::metav1::Object& meta = vd;
  meta.SetName("prod");
  meta.SetNamespace("ns");
  meta.SetAnnotations(StringMap{{"a", "b"}});
  meta.SetClusterName("c");
  meta.SetDeletionGracePeriodSeconds(0);
  meta.SetUID("u");
  EXPECT_EQ(vd.ObjectMeta.Name, "prod");
  EXPECT_EQ(vd.GetObjectMeta().Namespace, "ns");
  EXPECT_EQ(vd.GetAnnotations()->at("a"), "b");
  EXPECT_EQ(vd.GetClusterName(), "c");
  EXPECT_EQ(vd.GetDeletionGracePeriodSeconds(), 0);
  EXPECT_EQ(vd.GetUID(), "u");
  // Labels were never set, so they must read as absent rather than as an empty map.
  EXPECT_FALSE(vd.GetLabels().has_value());

  VadiDodaList list;
  // The same check for the list type, whose metadata has an interface of its own.
  k8s::metav1::ListInterface& lm = list;
  lm.SetContinue("next");
  lm.SetRemainingItemCount(5);
  lm.SetResourceVersion("9");
  lm.SetSelfLink("/l");
  EXPECT_EQ(list.GetListMeta().Continue, "next");
  EXPECT_EQ(list.GetRemainingItemCount(), 5);
  EXPECT_EQ(list.ListMeta.ResourceVersion, "9");
  EXPECT_EQ(list.GetSelfLink(), "/l");
}

}  // namespace
}  // namespace vadidoda
