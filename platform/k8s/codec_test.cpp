#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/k8s/codec.h"
#include "platform/k8s/core.h"
#include "platform/k8s/meta.h"
#include "platform/k8s/record.h"

namespace k8s {

// A record of every kind of member a schema tells apart. Not in an unnamed namespace: its
// writer and reader are defined with it and not used.
namespace schema_test {
struct Every {
  metav1::TypeMeta TypeMeta;
  std::optional<std::vector<std::string>> Names;
  std::optional<uint16_t> Seconds;
  std::map<std::string, resource::Quantity> Amounts;
  chronos::Time When;
  std::optional<metav1::FieldsV1> Raw;
  std::optional<std::vector<metav1::Condition>> Conditions;
};
constexpr auto kEveryFields = codec::Fields<Every>(
    codec::Inline(&Every::TypeMeta, metav1::kTypeMetaFields), codec::Always("names", &Every::Names),
    codec::OmitEmpty("seconds", &Every::Seconds), codec::Always("amounts", &Every::Amounts),
    codec::Always("when", &Every::When), codec::OmitEmpty("raw", &Every::Raw),
    codec::OmitEmpty("conditions", &Every::Conditions));
void Write(json::Writer& w, const Every& v);
const codec::Reader& ReaderFor(const Every*);
void WriteSchema(json::Writer& w, const Every*, bool nullable);
K8S_CODEC_RECORD(Every, kEveryFields)
}  // namespace schema_test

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
  // The field is optional, so 0 and absent are different states; an encoder that dropped zeros
  // would lose it here. The same holds for "controller":false in the owner reference.
  EXPECT_EQ(meta->DeletionGracePeriodSeconds, 0);  // present zero is kept and written
  // Labels come out sorted.
  std::string expected = text;
  // 17 is the length of {"b":"2","a":"1"}, so exactly that object is swapped for its sorted form
  // and the rest of the text stays as it is.
  expected.replace(expected.find(R"({"b":"2","a":"1"})"), 17, R"({"a":"1","b":"2"})");
  EXPECT_EQ(codec::Encode(*meta), expected);
  // The text comparison ties reading and writing to a literal; this second pass checks that what
  // was written reads back to an equal record.
  auto again = codec::Decode<metav1::ObjectMeta>(codec::Encode(*meta));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *meta);
}

// An empty record still writes some of its fields: a zero creation time comes out as null and the
// condition's strings as "". ListMeta has no such field and comes out as {}.
TEST(MetaJsonTest, EmptyRecordsKeepTheirAlwaysFields) {
  EXPECT_EQ(codec::Encode(metav1::ObjectMeta{}), R"({"creationTimestamp":null})");
  EXPECT_EQ(codec::Encode(metav1::ListMeta{}), "{}");
  EXPECT_EQ(codec::Encode(metav1::Condition{}),
            R"({"type":"","status":"","lastTransitionTime":null,"reason":"","message":""})");
  corev1::EnvVar env;
  env.Name = "X";
  // Each emplace makes the optional present and returns a reference to the new value, so the chain
  // builds both nested levels. The divisor is left unset and is still written, as "0".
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
  // Null leaves two different states: the plain time field holds its zero value, while the
  // optional one holds nothing and would not be written.
  EXPECT_TRUE(meta->CreationTimestamp.IsZero());
  EXPECT_FALSE(meta->DeletionTimestamp.has_value());
  // Every field keeps its width, at both ends of the year range too.
  for (const char* text :
       {"0001-01-01T00:00:01Z", "0999-10-09T08:07:06Z", "9999-12-31T23:59:59Z"}) {
    // The sample is already in the written form, so the same text serves as input and as expected
    // output. Year 1 has to come back as 0001 and month, day and hour with their leading zeros.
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

// A type or range error is prefixed with the path to the value: members joined by dots, list items
// as [1], map keys as [a]. An error in the document's top value has no path, as the first row
// shows.
TEST(MetaJsonTest, ErrorsNameTheFieldPath) {
  struct Case {
    // Views are enough here because each row refers to string literals, which outlive the table.
    std::string_view json;
    std::string_view message;
  };
  // Two rows sit on limits. 18446744073709551615 is 2^64 - 1, which would fit an unsigned 64-bit
  // integer but not the signed field. 00:30 on 1 January of year 1 at +01:00 is 23:30 on the day
  // before in UTC, which falls in year 0, so the range is judged after conversion and not on the
  // year as written.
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
    // A substring match lets a row fix only part of the message; the last row, for example, leaves
    // out the path and the byte position.
    EXPECT_THAT(meta.error().Message(), HasSubstr(std::string(c.message))) << c.json;
  }
  // A failing quantity inside a map is reported with the map key and the quoted input. The
  // expected text stops after the colon, so the reason that follows is left open.
  auto env = codec::Decode<corev1::ResourceRequirements>(R"({"limits":{"cpu":"1x"}})");
  ASSERT_FALSE(env.has_value());
  EXPECT_THAT(env.error().Message(), HasSubstr(R"(limits[cpu]: invalid quantity "1x": )"));
}

// What the parser hands over in pieces or unescaped (escapes, long strings, keys with escapes,
// UTF-8) is read whole, and values that no field takes are passed over whatever they hold.
TEST(CodecDecodeTest, ReadsWhatTheTextHolds) {
  // The doubled backslash puts a JSON escape between two runs of 5000 characters, so the value is
  // long and also broken by an escape. The writer uses the same \n form, which is why this text
  // appears unchanged in the expected output.
  const std::string long_text = std::string(5000, 'a') + "\\n" + std::string(5000, 'b');
  // The escape in the key stands for A, and the writer has no need to escape that letter. The
  // expected key is thus 300 k, a plain A and 5000 z.
  const std::string long_key = std::string(300, 'k') + "\\u0041" + std::string(5000, 'z');
  // Rows of note: generation -0 reads as zero and is left out, as are empty labels. The two
  // 19-digit numbers are the ends of the signed 64-bit range. 1e99999 is harmless in an ignored
  // member and is kept as text in a raw one. "Name" comes after the escaped spelling of "name", so
  // a match that ignored case would yield m instead of x. A null map value becomes "", and a null
  // document reads as an empty record.
  struct Case {
    // Owned strings are needed because the last two rows are concatenated at run time; a view of
    // those temporaries would dangle once the table is built.
    std::string text;
    std::string written;  // Encode of what was read
  } cases[] = {
      {R"({"name":"a\"b\\c\/\u00e9\u20ac\n\t","labels":{"k\u0041":"v","b":"\u003c"}})",
       R"({"name":"a\"b\\c/é€\n\t","creationTimestamp":null,"labels":{"b":"\u003c","kA":"v"}})"},
      {"{\"name\":\"h\xc3\xa9 \xf0\x9f\x98\x80\",\"uid\":\"\\ud83d\\ude00\"}",
       "{\"name\":\"h\xc3\xa9 \xf0\x9f\x98\x80\",\"uid\":\"\xf0\x9f\x98\x80\","
       "\"creationTimestamp\":null}"},
      {R"( { "name" : "a" , "generation" : -0 , "labels" : { } } )",
       R"({"name":"a","creationTimestamp":null})"},
      {R"({"generation":-9223372036854775808,"deletionGracePeriodSeconds":9223372036854775807})",
       R"({"generation":-9223372036854775808,"creationTimestamp":null,)"
       R"("deletionGracePeriodSeconds":9223372036854775807})"},
      {R"({"n\u0061me":"x","other":{"x":[1,{"y":null,"y":true}],"z":"s"},"Name":"m"})",
       R"({"name":"x","creationTimestamp":null})"},
      {R"({"other":[2.5,-1E+10,0e0,1e99999],"name":"n"})",
       R"({"name":"n","creationTimestamp":null})"},
      {R"({"managedFields":[{"fieldsV1":null},{"fieldsV1":"te\u0078t"},{"fieldsV1":7}]})",
       R"({"creationTimestamp":null,"managedFields":[{},{"fieldsV1":"te\u0078t"},{"fieldsV1":7}]})"},
      {R"({"managedFields":[{"fieldsV1":{"\ud83d\ude00":1.50,"g":1e9999}}]})",
       R"({"creationTimestamp":null,"managedFields":[{"fieldsV1":{"\ud83d\ude00":1.50,"g":1e9999}}]})"},
      {R"({"name":"a","labels":null,"annotations":{"x":null},"finalizers":null})",
       R"({"name":"a","creationTimestamp":null,"annotations":{"x":""}})"},
      {"null", R"({"creationTimestamp":null})"},
      {R"({"name":")" + long_text + R"("})",
       R"({"name":")" + long_text + R"(","creationTimestamp":null})"},
      {R"({"labels":{")" + long_key + R"(":"v"}})", R"({"creationTimestamp":null,"labels":{")" +
                                                        std::string(300, 'k') + "A" +
                                                        std::string(5000, 'z') + R"(":"v"}})"},
  };
  for (const Case& c : cases) {
    // Cutting the trace at 200 characters keeps the rows with thousands of characters from
    // flooding a failure report.
    SCOPED_TRACE(c.text.substr(0, 200));
    auto meta = codec::Decode<metav1::ObjectMeta>(c.text);
    ASSERT_TRUE(meta.has_value()) << meta.error().Message();
    EXPECT_EQ(codec::Encode(*meta), c.written);
  }
}

// Of a repeated key, what stays is the last occurrence, read into an empty value. Every
// occurrence is read, so an error in an earlier one counts, and the error named is the first
// in the text, wherever its key first came.
TEST(CodecDecodeTest, RepeatedKeysReadAsTheirLastOccurrence) {
  struct Case {
    std::string_view text;
    std::string_view outcome;  // Encode of what was read, or the error
  } cases[] = {
      {R"({"name":"a","name":null})", R"({"creationTimestamp":null})"},
      {R"({"labels":{"a":"1"},"labels":{"b":"2"}})",
       R"({"creationTimestamp":null,"labels":{"b":"2"}})"},
      {R"({"labels":{"a":"1","a":"2"}})", R"({"creationTimestamp":null,"labels":{"a":"2"}})"},
      {R"({"managedFields":[{"fieldsV1":{"b":1,"a":2,"b":3}}]})",
       R"({"creationTimestamp":null,"managedFields":[{"fieldsV1":{"b":1,"a":2,"b":3}}]})"},
      {R"({"name":5,"name":"x"})", "name: expected a string, got number"},
      {R"({"labels":{"a":1,"a":"x"}})", "labels[a]: expected a string, got number"},
      {R"({"name":5,"uid":6,"name":"x"})", "name: expected a string, got number"},
      {R"({"name":"ok","uid":6,"name":5})", "uid: expected a string, got number"},
      {R"({"labels":{"a":"1","b":2,"a":3}})", "labels[b]: expected a string, got number"},
      {R"({"ownerReferences":[{"uid":5}],"finalizers":[7],"ownerReferences":[{"uid":"u"}]})",
       "ownerReferences[0].uid: expected a string, got number"},
      {R"({"ownerReferences":[{"uid":"u"}],"finalizers":[7],"ownerReferences":[{"uid":5}]})",
       "finalizers[0]: expected a string, got number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto meta = codec::Decode<metav1::ObjectMeta>(c.text);
    EXPECT_EQ(meta ? codec::Encode(*meta) : meta.error().Message(), c.outcome);
  }
}

// Strings and bare numbers end in the same canonical text: 0.5Gi becomes 512Mi with the blanks
// around it dropped, 0.25 becomes 250m, and null reads as "0".
TEST(CoreJsonTest, QuantitiesReadFromStringsAndNumbers) {
  auto r = codec::Decode<corev1::ResourceRequirements>(
      R"({"limits":{"memory":" 0.5Gi ","cpu":2},"requests":{"cpu":0.25,"x":null}})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(codec::Encode(*r),
            R"({"limits":{"cpu":"2","memory":"512Mi"},"requests":{"cpu":"250m","x":"0"}})");
}

// A bare number is read from its own text, as a quoted one is: through a double it would lose
// digits or its exponent form.
TEST(CoreJsonTest, BareNumberQuantitiesKeepTheirDigits) {
  // The finest step is 1e-9 and smaller remainders round up: 0.30000000000000001 becomes
  // 300000001n, where a double would already have given 0.3 and thus 300m. In the same way 1e-9999
  // becomes 1e-9 and not zero. Exponent input stays in exponent form, with a whole number before a
  // power that is a multiple of three, so -1.5e-3 becomes -1500e-6.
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
    // The same behind a repeated key, and in quotes.
    const std::string repeated = R"({"limits":{},"limits":{"cpu":)" + c.number + "}}";
    // The quoted form is the reference: all three spellings must give the same canonical text.
    const std::string quoted = R"({"limits":{"cpu":")" + c.number + "\"}}";
    for (const auto& got : {codec::Decode<corev1::ResourceRequirements>(text),
                            codec::Decode<corev1::ResourceRequirements>(repeated),
                            codec::Decode<corev1::ResourceRequirements>(quoted)}) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->Limits->at("cpu").String(), c.want);
    }
  }
}

// Raw managed fields keep their text as received, only without blanks between tokens; what the
// writer escapes everywhere ("<", "&") is escaped here too. Where a raw value starts and ends
// is found past strings with and without escapes.
TEST(MetaJsonTest, RawFieldsKeepTheirText) {
  const std::string raw =
      "{ \"f:n\" : 12345678901234567890123 , \"x\":[ 1.50 , -0, 1E+2 ],\n"
      "  \"s\" : \"\\u00e9 \\\" <&\\/\", \"d\":1, \"d\":2, \"e\" : { } }";
  const std::string want =
      R"({"f:n":12345678901234567890123,"x":[1.50,-0,1E+2],"s":"\u00e9 \" \u003c\u0026\/",)"
      R"("d":1,"d":2,"e":{}})";
  const std::string text = R"({"managedFields":[{"fieldsV1":)" + raw + "}]}";
  const std::string after_strings =
      R"({"name":"a\"","uid":"\u00e9","annotations":{"k":"\\","l":""},"managedFields":[)"
      R"({"manager":"\/","fieldsV1":)" +
      raw + "}]}";
  for (const auto& got : {codec::Decode<metav1::ObjectMeta>(text),
                          codec::Decode<metav1::ObjectMeta>(after_strings)}) {
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->ManagedFields->at(0).FieldsV1->Raw, want);
    // Written back as kept, and read again unchanged.
    auto again = codec::Decode<metav1::ObjectMeta>(codec::Encode(*got));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ManagedFields->at(0).FieldsV1->Raw, want);
  }
  // Each literal ends where its letters do, inside a raw value and as the whole of one.
  for (const char* literal :
       {R"({"a":false})", R"({"a":true})", R"({"a":null})", "[true,false,null]", "false", "true"}) {
    SCOPED_TRACE(literal);
    auto got = codec::Decode<metav1::ObjectMeta>(std::string(R"({"managedFields":[{"fieldsV1":)") +
                                                 literal + R"(,"manager":"m"}]})");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->ManagedFields->at(0).FieldsV1->Raw, literal);
    EXPECT_EQ(got->ManagedFields->at(0).Manager, "m");
  }
}

// Each member's schema follows from its type and whether it is written when empty: a list
// written whatever it holds may be null, a time always may, quantities are int-or-string, raw
// fields keep anything, inline fields stand among the record's own.
TEST(CodecSchemaTest, MembersDescribeTheirJsonForm) {
  std::string schema;
  json::Writer w(schema);
  codec::SchemaOf<schema_test::Every>(w, false);
  std::string quantity = R"({"anyOf":[{"type":"integer"},{"type":"string"}],"pattern":)";
  json::AppendString(quantity, resource::Quantity::kPattern);
  quantity += R"(,"x-kubernetes-int-or-string":true})";
  EXPECT_EQ(schema,
            R"({"type":"object","properties":{"kind":{"type":"string"},)"
            R"("apiVersion":{"type":"string"},)"
            R"("names":{"type":"array","nullable":true,"items":{"type":"string"}},)"
            R"("seconds":{"type":"integer","format":"int32","minimum":0,"maximum":65535},)"
            R"("amounts":{"type":"object","additionalProperties":)" +
                quantity +
                R"(},"when":{"type":"string","nullable":true,"format":"date-time"},)"
                R"("raw":{"x-kubernetes-preserve-unknown-fields":true},)"
                R"("conditions":{"type":"array","items":{"type":"object","properties":{)"
                R"("type":{"type":"string"},"status":{"type":"string"},)"
                R"("observedGeneration":{"type":"integer","format":"int64"},)"
                R"("lastTransitionTime":{"type":"string","nullable":true,"format":"date-time"},)"
                R"("reason":{"type":"string"},"message":{"type":"string"}}}}}})");
}

// A document that is no JSON names the byte where reading stopped and the member or item it
// was in: a member from its key on, an item from its first token, until its value ends.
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
      {"{\"name\":\"a\x01\"}", "name: invalid JSON at byte 10: syntax error"},
      // Between items, or before the first: in the list, not in an item.
      {R"({"n\u0061me":[1,2 3]})", "name: invalid JSON at byte 18: syntax error"},
      {R"({"finalizers":["a", ]})", "finalizers: invalid JSON at byte 20: syntax error"},
      {R"({"finalizers":[)", "finalizers: invalid JSON at byte 15: incomplete JSON"},
      {R"({"ownerReferences":[{})", "ownerReferences: invalid JSON at byte 22: incomplete JSON"},
      {R"({"labels":{"a":"1"},"uid")", "uid: invalid JSON at byte 25: incomplete JSON"},
      {R"({"name" 1})", "name: invalid JSON at byte 8: syntax error"},
      {R"({"name":)", "name: invalid JSON at byte 8: incomplete JSON"},
      // The token at fault ends where the parser stopped, or the parser read past a string's
      // closing quote (a cut-short \u escape or UTF-8 sequence), still in its member; a key it
      // stops in is no member yet. Values that nothing reads.
      {R"({"name":"a"x})", "name: invalid JSON at byte 11: syntax error"},
      {R"({"finalizers":[1x]})", "finalizers[0]: invalid JSON at byte 16: syntax error"},
      {R"({"labels":{"a":"1","b":"\u12"}})",
       "labels.b: invalid JSON at byte 28: expected hex digit"},
      {R"({"name":"\ud83d\u"feat})", "name: invalid JSON at byte 19: expected hex digit"},
      {"{\"name\":\"a \xf2\"}", "name: invalid JSON at byte 14: incomplete JSON"},
      {"{\"labels\":{\"a\":\"1\",\"k\xf0\":", "labels: invalid JSON at byte 24: incomplete JSON"},
      {R"({"managedFields":[{"fieldsV1":{"a":[1 2]}}]})",
       "managedFields[0].fieldsV1.a: invalid JSON at byte 38: syntax error"},
      {R"({"other":{"x":[1 2]}})", "other.x: invalid JSON at byte 17: syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = codec::Decode<metav1::ObjectMeta>(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace k8s
