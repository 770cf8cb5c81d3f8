#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/k8s/core.h"
#include "platform/k8s/meta.h"

namespace k8s {
namespace {

using ::testing::HasSubstr;

TEST(MetaJsonTest, ObjectMetaRoundTripsEveryField) {
  const std::string text =
      R"({"name":"a","generateName":"a-","namespace":"ns","selfLink":"/x","uid":"u-1",)"
      R"("resourceVersion":"42","generation":3,"creationTimestamp":"2024-01-02T03:04:05Z",)"
      R"("deletionTimestamp":"2024-01-02T04:04:05Z","deletionGracePeriodSeconds":0,)"
      R"("labels":{"b":"2","a":"1"},"annotations":{"x":"\u003cy\u003e \u0026"},)"
      R"("ownerReferences":[{"apiVersion":"v1","kind":"Pod","name":"p","uid":"u",)"
      R"("controller":false,"blockOwnerDeletion":true}],"finalizers":["f"],)"
      R"("clusterName":"c","managedFields":[{"manager":"m","operation":"Apply",)"
      R"("apiVersion":"v1","time":"2024-01-02T03:04:05Z","fieldsType":"FieldsV1",)"
      R"("fieldsV1":{"f:metadata":{"f:labels":{".":{},"f:a":{}}},"n":[1,2.5,true,null]},)"
      R"("subresource":"status"}]})";
  auto meta = codec::Decode<metav1::ObjectMeta>(text);
  ASSERT_TRUE(meta.has_value()) << meta.error().Message();
  EXPECT_EQ(meta->DeletionGracePeriodSeconds, 0);  // present zero is kept and written
  // Labels come out sorted.
  std::string expected = text;
  expected.replace(expected.find(R"({"b":"2","a":"1"})"), 17, R"({"a":"1","b":"2"})");
  EXPECT_EQ(codec::Encode(*meta), expected);
  auto again = codec::Decode<metav1::ObjectMeta>(codec::Encode(*meta));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *meta);
}

TEST(MetaJsonTest, EmptyRecordsKeepTheirAlwaysFields) {
  EXPECT_EQ(codec::Encode(metav1::ObjectMeta{}), R"({"creationTimestamp":null})");
  EXPECT_EQ(codec::Encode(metav1::ListMeta{}), "{}");
  EXPECT_EQ(codec::Encode(metav1::Condition{}),
            R"({"type":"","status":"","lastTransitionTime":null,"reason":"","message":""})");
  corev1::EnvVar env;
  env.Name = "X";
  env.ValueFrom.emplace().ResourceFieldRef.emplace().Resource = "limits.cpu";
  EXPECT_EQ(
      codec::Encode(env),
      R"({"name":"X","valueFrom":{"resourceFieldRef":{"resource":"limits.cpu","divisor":"0"}}})");
}

TEST(MetaJsonTest, TimesReadAnyOffsetAndWriteUTCSeconds) {
  auto meta =
      codec::Decode<metav1::ObjectMeta>(R"({"creationTimestamp":"2024-01-02T05:04:05.987+02:00"})");
  ASSERT_TRUE(meta.has_value()) << meta.error().Message();
  EXPECT_EQ(codec::Encode(*meta), R"({"creationTimestamp":"2024-01-02T03:04:05Z"})");
  // A null time is the zero time; a null optional is absent.
  meta =
      codec::Decode<metav1::ObjectMeta>(R"({"creationTimestamp":null,"deletionTimestamp":null})");
  ASSERT_TRUE(meta.has_value());
  EXPECT_TRUE(meta->CreationTimestamp.IsZero());
  EXPECT_FALSE(meta->DeletionTimestamp.has_value());
}

TEST(MetaJsonTest, UnknownKeysAreIgnoredAndKeysAreCaseSensitive) {
  auto meta = codec::Decode<metav1::ObjectMeta>(R"({"Name":"x","name":"y","other":[1,{}]})");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->Name, "y");
}

TEST(MetaJsonTest, ErrorsNameTheFieldPath) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case cases[] = {
      {R"([])", "expected an object, got array"},
      {R"({"name":1})", "name: expected a string, got number"},
      {R"({"generation":1.5})", "generation: number 1.5 is not an integer"},
      {R"({"generation":18446744073709551615})",
       "generation: number 18446744073709551615 is out of range for a signed 64-bit integer"},
      {R"({"labels":{"a":true}})", "labels[a]: expected a string, got boolean"},
      {R"({"ownerReferences":[{},{"controller":"yes"}]})",
       "ownerReferences[1].controller: expected a boolean, got string"},
      {R"({"creationTimestamp":"yesterday"})",
       R"(creationTimestamp: parsing time "yesterday": not in RFC 3339 form)"},
      {R"({"creationTimestamp":"0001-01-01T00:30:00+01:00"})",
       "creationTimestamp: time 0001-01-01T00:30:00+01:00 is out of range: its UTC year must be "
       "within 1 to 9999"},
      {R"({"name":)", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto meta = codec::Decode<metav1::ObjectMeta>(c.json);
    ASSERT_FALSE(meta.has_value()) << c.json;
    EXPECT_THAT(meta.error().Message(), HasSubstr(std::string(c.message))) << c.json;
  }
  auto env = codec::Decode<corev1::ResourceRequirements>(R"({"limits":{"cpu":"1x"}})");
  ASSERT_FALSE(env.has_value());
  EXPECT_THAT(env.error().Message(), HasSubstr(R"(limits[cpu]: invalid quantity "1x": )"));
}

TEST(CoreJsonTest, QuantitiesReadFromStringsAndNumbers) {
  auto r = codec::Decode<corev1::ResourceRequirements>(
      R"({"limits":{"memory":" 0.5Gi ","cpu":2},"requests":{"cpu":0.25,"x":null}})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(codec::Encode(*r),
            R"({"limits":{"cpu":"2","memory":"512Mi"},"requests":{"cpu":"250m","x":"0"}})");
}

}  // namespace
}  // namespace k8s
