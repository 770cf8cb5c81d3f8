#include "pkg/api/v1alpha1/vadidoda/zz_generated.deepcopy.h"

#include <gtest/gtest.h>

namespace vadidoda {
namespace {

VadiDoda Sample() {
  VadiDoda vd;
  vd.ObjectMeta.Name = "prod";
  vd.ObjectMeta.Annotations = StringMap{{"a", "1"}};
  vd.ObjectMeta.Labels = StringMap{{"l", "1"}};
  vd.ObjectMeta.DeletionTimestamp = chronos::Time::FromUnix(1'700'000'000);
  vd.Spec.AgentModules.Env.emplace();  // present but empty
  vd.Spec.ClassicFullStack.NodeSelector = StringMap{{"os", "linux"}};
  vd.Spec.ClassicFullStack.Tolerations = {{"k", "Exists", "", "NoSchedule", 60}};
  vd.Spec.ClassicFullStack.Resources.Limits.emplace()["cpu"] = *k8s::resource::Quantity::Parse("1");
  vd.Spec.Proxy = VadiDodaProxy{"http://p", ""};
  vd.Status.LumiAgent.Instances.emplace()["n"] = {"pod", "10.0.0.1"};
  vd.Status.LumiAgent.LastHostsRequestTimestamp = chronos::Time::FromUnix(1'700'000'100);
  vd.Status.LastPaaSTokenProbeTimestamp = chronos::Time::FromUnix(1'700'000'200);
  vd.Status.LumiAgent.VersionStatus.LastUpdateProbeTimestamp = chronos::Time::FromUnix(5);
  return vd;
}

TEST(DeepCopyTest, CopyIsIndependentOfItsSource) {
  const VadiDoda source = Sample();
  std::unique_ptr<VadiDoda> copy = source.DeepCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy, source);
  // Presence survives the copy: present-empty stays so, absent stays absent.
  ASSERT_TRUE(copy->Spec.AgentModules.Env.has_value());
  EXPECT_TRUE(copy->Spec.AgentModules.Env->empty());
  EXPECT_FALSE(copy->Spec.ClassicFullStack.Env.has_value());

  copy->ObjectMeta.Annotations->at("a") = "changed";
  (*copy->ObjectMeta.Labels)["new"] = "x";
  copy->Spec.AgentModules.Env->push_back({"E", "v", std::nullopt});
  copy->Spec.ClassicFullStack.Tolerations->at(0).TolerationSeconds = 1;
  copy->Spec.ClassicFullStack.NodeSelector->clear();
  copy->Spec.ClassicFullStack.Resources.Limits->clear();
  copy->Spec.Proxy->Value = "changed";
  copy->Status.LumiAgent.Instances->at("n").PodName = "other";
  *copy->Status.LumiAgent.LastHostsRequestTimestamp = chronos::Time::FromUnix(1);
  copy->Status.LastPaaSTokenProbeTimestamp.reset();
  *copy->ObjectMeta.DeletionTimestamp = chronos::Time::FromUnix(2);
  copy->Status.LumiAgent.VersionStatus.LastUpdateProbeTimestamp = chronos::Time::FromUnix(6);

  EXPECT_EQ(source, Sample());
  EXPECT_NE(*copy, source);
}

TEST(DeepCopyTest, IntoAnExistingRecordReplacesEverything) {
  VadiDoda target;
  target.ObjectMeta.Finalizers = std::vector<std::string>{"f"};
  target.Spec.ClassicFullStack.Env = std::vector<k8s::corev1::EnvVar>{{"A", "1", std::nullopt}};
  const VadiDoda source = Sample();
  source.DeepCopyInto(target);
  EXPECT_EQ(target, source);
  EXPECT_FALSE(target.ObjectMeta.Finalizers.has_value());
  EXPECT_FALSE(target.Spec.ClassicFullStack.Env.has_value());

  FullStackSpec fs;
  fs.Env.emplace();
  FullStackSpec fs_copy;
  fs.DeepCopyInto(fs_copy);
  EXPECT_TRUE(fs_copy.Env.has_value());
}

TEST(DeepCopyTest, AbsentReceiverGivesAbsentResult) {
  const VadiDoda* none = nullptr;
  const VadiDodaList* no_list = nullptr;
  const VadiDodaStatus* no_status = nullptr;
  EXPECT_EQ(DeepCopy(none), nullptr);
  EXPECT_EQ(DeepCopy(no_status), nullptr);
  EXPECT_EQ(DeepCopyObject(none), nullptr);
  EXPECT_EQ(DeepCopyObject(no_list), nullptr);
}

TEST(DeepCopyTest, ObjectCopiesKeepTheirKind) {
  VadiDodaList list;
  list.ListMeta.RemainingItemCount = 3;
  list.Items = std::vector<VadiDoda>{Sample()};
  std::unique_ptr<k8s::runtime::Object> object = DeepCopyObject(&list);
  auto* copy = dynamic_cast<VadiDodaList*>(object.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy, list);
  *copy->ListMeta.RemainingItemCount = 4;
  copy->Items->at(0).ObjectMeta.Annotations->clear();
  EXPECT_EQ(list.ListMeta.RemainingItemCount, 3);
  EXPECT_EQ(list.Items->at(0), Sample());

  const VadiDoda vd = Sample();
  auto vd_object = vd.DeepCopyObject();
  ASSERT_NE(dynamic_cast<VadiDoda*>(vd_object.get()), nullptr);
  EXPECT_EQ(*dynamic_cast<VadiDoda*>(vd_object.get()), vd);
}

}  // namespace
}  // namespace vadidoda
