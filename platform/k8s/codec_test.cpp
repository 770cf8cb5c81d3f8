#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/k8s/codec_internal.h"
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
      // Raw fields keep what they hold, repeated keys too; fractions are passed over.
      {R"({"managedFields":[{"fieldsV1":{"b":1,"a":2,"b":3}}]})", true},
      {R"({"other":[2.5,-1E+10,0e0],"name":"n"})", true},
      {R"({"managedFields":[{"fieldsV1":{"f":0.1,"g":1e9999}}]})", true},
      // Escaped record keys, surrogates, fractions where integers go, big numbers and
      // exponents of more than four digits are the tree's.
      {R"({"other":1e99999,"name":"n"})", false},
      {R"({"managedFields":[{"fieldsV1":{"\ud83d\ude00":1.50}}]})", false},
      {R"({"n\u0061me":"x"})", false},
      {R"({"name":"\ud83d\ude00"})", false},
      {R"({"name":"\ud800"})", false},
      {R"({"generation":1.0})", false},
      {R"({"generation":1e2})", false},
      {R"({"generation":18446744073709551616})", false},
      {R"({"generation":9223372036854775808})", false},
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

// A bare number is read from its own text, as a quoted one is: through a double it would lose
// digits or its exponent form. Both readers give what the same text gives in quotes.
TEST(CoreJsonTest, BareNumberQuantitiesKeepTheirDigits) {
  struct Case {
    std::string number;
    std::string want;  // canonical text
  } cases[] = {
      {"0.30000000000000001", "300000001n"},
      {"123456789012345678901234", "123456789012345678901234"},
      {"18446744073709551616", "18446744073709551616"},
      {"1e3", "1e3"},
      {"-1.5e-3", "-1500e-6"},
      {"0.1", "100m"},
      {"-0", "0"},
      {"1e-9999", "1e-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = R"({"limits":{"cpu":)" + c.number + "}}";
    // The same document with a repeated key, which only the tree reads.
    const std::string tree_only = R"({"limits":{},"limits":{"cpu":)" + c.number + "}}";
    const std::string quoted = R"({"limits":{"cpu":")" + c.number + "\"}}";
    for (const auto& got : {codec::Decode<corev1::ResourceRequirements>(text),
                            codec::DecodeTree<corev1::ResourceRequirements>(text),
                            codec::Decode<corev1::ResourceRequirements>(tree_only),
                            codec::Decode<corev1::ResourceRequirements>(quoted)}) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->Limits->at("cpu").String(), c.want);
    }
  }
}

// Raw managed fields keep their text as received, only without blanks between tokens, from
// either reader; what the writer escapes everywhere ("<", "&") is escaped here too.
TEST(MetaJsonTest, RawFieldsKeepTheirText) {
  const std::string raw =
      "{ \"f:n\" : 12345678901234567890123 , \"x\":[ 1.50 , -0, 1E+2 ],\n"
      "  \"s\" : \"\\u00e9 \\\" <&\\/\", \"d\":1, \"d\":2, \"e\" : { } }";
  const std::string want =
      R"({"f:n":12345678901234567890123,"x":[1.50,-0,1E+2],"s":"\u00e9 \" \u003c\u0026\/",)"
      R"("d":1,"d":2,"e":{}})";
  const std::string text = R"({"managedFields":[{"fieldsV1":)" + raw + "}]}";
  const std::string tree_only =
      R"({"name":"a","name":"b","managedFields":[{"fieldsV1":)" + raw + "}]}";
  for (const auto& got :
       {codec::Decode<metav1::ObjectMeta>(text), codec::DecodeTree<metav1::ObjectMeta>(text),
        codec::Decode<metav1::ObjectMeta>(tree_only)}) {
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->ManagedFields->at(0).FieldsV1->Raw, want);
    // Written back as kept, and read again unchanged.
    auto again = codec::Decode<metav1::ObjectMeta>(codec::Encode(*got));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ManagedFields->at(0).FieldsV1->Raw, want);
  }
}

// A document that is no JSON names the byte where reading stopped and the member or item it
// was in, from either reader.
TEST(CodecDecodeTest, SyntaxErrorsSayWhere) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "invalid JSON at byte 0: incomplete JSON"},
      {"  x", "invalid JSON at byte 2: syntax error"},
      {R"({"name":tru})", "name: invalid JSON at byte 8: syntax error"},
      {R"({"name":"a" "uid":"b"})", "invalid JSON at byte 12: syntax error"},
      {R"({"name":"a"}x)", "invalid JSON at byte 12: extra data"},
      {R"({"labels":{"a":"1","b":01}})", "labels.b: invalid JSON at byte 24: syntax error"},
      {R"({"ownerReferences":[{},{"uid":"u",}]})",
       "ownerReferences[1]: invalid JSON at byte 34: syntax error"},
      {R"({"finalizers":["a", ]})", "finalizers[1]: invalid JSON at byte 20: syntax error"},
      {"{\"name\":\"a\x01\"}", "name: invalid JSON at byte 10: syntax error"},
      // Between items: in the list, not in an item.
      {R"({"n\u0061me":[1,2 3]})", "name: invalid JSON at byte 18: syntax error"},
      {R"({"labels":{"a":"1"},"uid")", "invalid JSON at byte 25: incomplete JSON"},
      {R"({"name":)", "name: invalid JSON at byte 8: incomplete JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = codec::Decode<metav1::ObjectMeta>(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Message(), c.message);
    auto parsed = codec::Parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace k8s
