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
  // Every field keeps its width, at both ends of the year range too.
  for (const char* text :
       {"0001-01-01T00:00:01Z", "0999-10-09T08:07:06Z", "9999-12-31T23:59:59Z"}) {
    std::string json = std::string(R"({"creationTimestamp":")") + text + "\"}";
    meta = codec::Decode<metav1::ObjectMeta>(json);
    ASSERT_TRUE(meta.has_value()) << meta.error().Message();
    EXPECT_EQ(codec::Encode(*meta), json);
  }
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

// Decode reads straight from the text and leaves what it cannot be sure of to the tree
// readers; either way the outcome must be the tree's, value and error alike.
TEST(CodecDecodeTest, TextReaderAgreesWithTheTree) {
  struct Case {
    std::string text;
    bool fast;  // read without the tree
  } cases[] = {
      {R"({"name":"a\"b\\c\/\u00e9\u20ac\n\t","labels":{"k\u0041":"v","b":"\u003c"}})", true},
      {"{\"name\":\"h\xc3\xa9 \xf0\x9f\x98\x80 long enough to take words\"}", true},
      {R"( { "name" : "a" , "generation" : -0 , "labels" : { } } )", true},
      {R"({"generation":-9223372036854775808,"deletionGracePeriodSeconds":9223372036854775807})",
       true},
      {R"({"creationTimestamp":"2024-01-02T05:04:05.987+02:00","deletionTimestamp":null})", true},
      {R"({"other":{"x":[1,{"y":null,"y":true}],"z":"s"},"name":"n","Name":"m"})", true},
      {R"({"managedFields":[{"fieldsV1":{"f:a":{"<":"&","n":[1,-2,18446744073709551615]}}}]})",
       true},
      {R"({"managedFields":[{"fieldsV1":null},{"fieldsV1":"text"},{"fieldsV1":7}]})", true},
      {R"({"name":"a","labels":null,"annotations":{"x":null},"finalizers":null})", true},
      {"null", true},
      // Repeated keys: the tree keeps only the last of them.
      {R"({"name":"a","name":null})", false},
      {R"({"labels":{"a":"1"},"labels":{"b":"2"}})", false},
      {R"({"labels":{"a":"1","a":"2"}})", false},
      {R"({"managedFields":[{"fieldsV1":{"b":1,"a":2,"b":3}}]})", false},
      // Escaped record keys, surrogates, fractions and big numbers are the tree's.
      {R"({"n\u0061me":"x"})", false},
      {R"({"name":"\ud83d\ude00"})", false},
      {R"({"name":"\ud800"})", false},
      {R"({"generation":1.0})", false},
      {R"({"generation":1e2})", false},
      {R"({"generation":18446744073709551616})", false},
      {R"({"generation":9223372036854775808})", false},
      {R"({"other":[2.5],"name":"n"})", false},
      {R"({"managedFields":[{"fieldsV1":{"f":0.1}}]})", false},
      {std::string(100, '[') + std::string(100, ']'), false},
      // Errors, with the tree's messages.
      {R"({"name":5})", false},
      {R"({"labels":[]})", false},
      {R"({"creationTimestamp":"yesterday"})", false},
      {R"({"creationTimestamp":"10000-01-01T00:00:00Z"})", false},
      {"[]", false},
      {"", false},
      {"{", false},
      {R"({"name":"a",})", false},
      {R"({"name":"a"}x)", false},
      {R"({"generation":01})", false},
      {R"({"name":"a" "uid":"b"})", false},
      {"{\"name\":\"a\x01\"}", false},
      {"{\"name\":\"\xed\xa0\x80\"}", false},
      {"{\"name\":\"\xc3\"}", false},
      {R"({"name":nul})", false},
      {R"({"name":tru})", false},
  };
  // Strings are scanned many bytes at a time: what ends a plain run must be found wherever it
  // stands, near the end of the text too.
  std::vector<Case> shifted;
  for (const char* body : {"", "\\\"", "\\u00e9", "\xc3\xa9", "\xe2\x80\xa8", "<&>", "\x7f"}) {
    for (size_t before = 0; before < 34; ++before) {
      for (size_t after : {0, 1, 14, 15, 16, 17}) {
        std::string text =
            "{\"name\":\"" + std::string(before, 'a') + body + std::string(after, 'z') + '"';
        shifted.push_back({text + "}", true});
        shifted.push_back({text, false});                             // unterminated object
        shifted.push_back({text.substr(0, text.size() - 1), false});  // unterminated string
      }
    }
  }
  shifted.push_back({"{\"name\":\"" + std::string(20, 'a') + "\x01\"}", false});
  shifted.push_back({"{\"name\":\"" + std::string(20, 'a') + "\xff\"}", false});
  for (const Case& c : shifted) {
    SCOPED_TRACE(c.text);
    metav1::ObjectMeta pulled;
    codec::Pull reader(c.text);
    metav1::Read(reader, codec::Path(), pulled);
    EXPECT_EQ(reader.Finish(), c.fast);
    auto decoded = codec::Decode<metav1::ObjectMeta>(c.text);
    auto tree = codec::DecodeTree<metav1::ObjectMeta>(c.text);
    ASSERT_EQ(decoded.has_value(), tree.has_value());
    if (tree) {
      EXPECT_EQ(*decoded, *tree);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    metav1::ObjectMeta pulled;
    codec::Pull reader(c.text);
    metav1::Read(reader, codec::Path(), pulled);
    bool fast = reader.Finish();
    EXPECT_EQ(fast, c.fast);
    auto decoded = codec::Decode<metav1::ObjectMeta>(c.text);
    auto tree = codec::DecodeTree<metav1::ObjectMeta>(c.text);
    ASSERT_EQ(decoded.has_value(), tree.has_value());
    if (tree) {
      EXPECT_EQ(*decoded, *tree);
      EXPECT_EQ(codec::Encode(*decoded), codec::Encode(*tree));
      if (fast) {
        EXPECT_EQ(pulled, *tree);
      }
    } else {
      EXPECT_EQ(decoded.error().Message(), tree.error().Message());
    }
  }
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
