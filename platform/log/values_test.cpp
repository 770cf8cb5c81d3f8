// The line encoder of values against the general JSON writer, value by value: every kind, in
// JSON lines and console pairs, in the pairs of a call and in fixed pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/log/internal.h"

namespace valuetest {

// Has String() and neither a LogObjectRef nor a WriteLogJson, so it stands for values logged as
// text. The tab in the result makes the text need an escape.
struct Endpoint {
  std::string String() const { return "https://h\tost:443"; }
};
struct Pod {
  std::string ns, name;
};
// The hooks for these types live in their own namespace: code in `logging` can find them only by
// argument-dependent lookup. An empty first field stands for an object without an API group.
logging::ObjectRef LogObjectRef(const Pod& p) { return {"", "v1", "Pod", p.ns, p.name}; }
void WriteLogJson(json::Writer& w, const Pod& p) {
  w.BeginObject();
  w.Key("name");
  // Markup characters and the three UTF-8 bytes of U+2028 are bytes that JSON writers differ on,
  // some escaping them and some not. In a nested object they show whether both encoders agree
  // there too.
  w.String(p.name + "<&>\xE2\x80\xA8");
  w.Key("ratio");
  w.Double(1e-7);
  w.EndObject();
}
// The counterpart of Pod: a group, no namespace, a quote in the name, and a JSON form that is a
// bare null instead of an object.
struct Deployment {};
logging::ObjectRef LogObjectRef(const Deployment&) {
  return {"apps", "v1", "Deployment", "", "d\"q"};
}
void WriteLogJson(json::Writer& w, const Deployment&) { w.Null(); }
// Neither group nor version is set, so the encoders must agree on an object reference that has a
// kind alone.
struct Unversioned {};
logging::ObjectRef LogObjectRef(const Unversioned&) { return {"", "", "Thing", "ns", "u"}; }
void WriteLogJson(json::Writer& w, const Unversioned&) { w.Bool(true); }
// Has a JSON form but no LogObjectRef, so both values of `call` meet a type without a nested
// object form. The array holds a double large enough for an exponent and a control byte.
struct Limits {};
void WriteLogJson(json::Writer& w, const Limits&) {
  w.BeginArray();
  w.Double(1e21);
  w.String("\x01");
  w.EndArray();
}

}  // namespace valuetest

namespace logging {
namespace {

// Runs one pair through four cases, two encodings times `call` true and false. EXPECT_EQ lets the
// remaining cases run after a mismatch, and the message names the case that differed.
void ExpectSameAsReference(std::string_view key, const Value& v, const std::string& what) {
  for (Encoding encoding : {Encoding::kJson, Encoding::kConsole}) {
    for (bool call : {true, false}) {
      EXPECT_EQ(internal::EncodePair(encoding, key, v, call),
                internal::ReferencePair(encoding, key, v, call))
          << what << (encoding == Encoding::kConsole ? " console" : " json")
          << (call ? " call" : " fixed");
    }
  }
}

TEST(ValueEncoder, TextsAndKeysMatchTheReference) {
  // Lengths matter as much as content, since PutIfPlain works in blocks of 16. The 31-byte text
  // takes one block and an overlapping tail, the 32-byte text two blocks and no tail. 15 y's and a
  // quote put the escape in the last byte of a single block; 16 z's and \x7f put that byte in the
  // tail. The text with a NUL passes its length, 10, because the constructor would otherwise stop
  // at the NUL.
  const std::vector<std::string> texts = {
      "",
      "a",
      "abc",
      "plain text of thirty-one bytes.",
      "plain text of exactly 32 bytes!!",
      std::string(100, 'x'),
      "quote \" and backslash \\",
      "line\nfeed\rreturn\ttab\x01\x1f",
      "<html> & co",
      "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
      "bad \xC3 byte \xFF\xFE and \xED\xA0\x80",
      std::string("nul\0inside", 10),
      std::string(15, 'y') + "\"",
      std::string(16, 'z') + "\x7f",
  };
  for (const std::string& text : texts) {
    ExpectSameAsReference("k", Value(text), "text " + text);
    // Keys go through the same texts as values, so a key that needs escapes is covered too.
    ExpectSameAsReference(text, Value(1), "key " + text);
  }
}

TEST(ValueEncoder, NumbersMatchTheReference) {
  // Edges of the number format: negative zero, the smallest denormal 5e-324, the largest finite
  // double, and 9007199254740993, which is 2^53 + 1 and rounds to 9007199254740992. NaN and the
  // infinities have no JSON number at all.
  const std::vector<double> doubles = {0.0,
                                       -0.0,
                                       0.75,
                                       -1.5,
                                       0.1,
                                       1.0 / 3,
                                       123.456,
                                       1e-7,
                                       5e-324,
                                       1e15,
                                       999999999999999.9,
                                       9007199254740993.0,
                                       1e21,
                                       1.7976931348623157e308,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
  for (double d : doubles) {
    ExpectSameAsReference("d", Value(d), "double " + std::to_string(d));
    ExpectSameAsReference("f", Value(static_cast<float>(d)), "float " + std::to_string(d));
  }
  // Floats have shortest forms of their own: 0.1f widened to double is 0.10000000149011612, so
  // printing it as a double would show.
  for (float f : {123456789.0f, 1e21f, 0.1f, -3.4028235e38f, 1e-45f}) {
    ExpectSameAsReference("f", Value(f), "float " + std::to_string(f));
  }
  // The minimum has no positive counterpart in int64_t, so an encoder that simply negates would
  // overflow on it.
  for (int64_t i : {int64_t{0}, int64_t{-1}, int64_t{42}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    ExpectSameAsReference("i", Value(i), "int " + std::to_string(i));
  }
  ExpectSameAsReference("u", Value(std::numeric_limits<uint64_t>::max()), "uint max");
  ExpectSameAsReference("u", Value(uint8_t{7}), "uint8");
  for (auto d : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(1500000000),
                 std::chrono::nanoseconds(-1), std::chrono::nanoseconds(INT64_MAX)}) {
    ExpectSameAsReference("dur", Value(d), "duration " + std::to_string(d.count()));
  }
}

TEST(ValueEncoder, OtherKindsMatchTheReference) {
  // 1704164645 is 2024-01-02 03:04:05 UTC. The zoned time has the same clock reading at an offset
  // of 5 h 30 min, so an encoder that dropped the offset would be caught.
  const chronos::Time utc = chronos::Time::FromUnix(1704164645, 678901234);
  const chronos::Time zoned =
      chronos::Time::FromCivil({2024, 1, 2, 3, 4, 5, 678901234}, 5 * 3600 + 30 * 60);
  ExpectSameAsReference("t", Value(utc), "utc time");
  ExpectSameAsReference("t", Value(zoned), "zoned time");
  ExpectSameAsReference("t", Value(chronos::Time()), "zero time");
  ExpectSameAsReference("n", Value(nullptr), "null");
  ExpectSameAsReference("b", Value(true), "true");
  ExpectSameAsReference("b", Value(false), "false");
  const uint8_t raw[] = {0xFF, 0x00, 0x7F, 0x80, 0x3E};
  // The bound is inclusive: lengths run from 0, the empty value, to all 5 bytes.
  for (size_t n = 0; n <= sizeof raw; ++n) {
    ExpectSameAsReference("bytes", Value(Bytes{{raw, n}}), "bytes " + std::to_string(n));
  }
  ExpectSameAsReference("endpoint", Value(valuetest::Endpoint{}), "text form");
  ExpectSameAsReference("pod", Value(valuetest::Pod{"ns", "p"}), "pod");
  ExpectSameAsReference("pod", Value(valuetest::Pod{"", "p\n"}), "pod without namespace");
  ExpectSameAsReference("deployment", Value(valuetest::Deployment{}), "grouped object");
  ExpectSameAsReference("thing", Value(valuetest::Unversioned{}), "unversioned object");
  ExpectSameAsReference("limits", Value(valuetest::Limits{}), "JSON form");
  ExpectSameAsReference("nn", Value(NamespacedName{"ns", "name"}), "namespaced name");
  ExpectSameAsReference("nn", Value(NamespacedName{"", "<name>"}), "name alone");
}

TEST(ValueEncoder, ErrorsMatchTheReference) {
  const errors::Error none;
  const errors::Error plain = errors::New("connection \"refused\"");
  const errors::Error stacked = errors::NewWithStack("no output set");
  const errors::Error wrapped = errors::Wrap(stacked, "failed to write");
  // An empty error between real ones and a join inside a join test which causes are listed and how
  // deep the listing goes.
  const errors::Error joined = errors::Join({plain, none, stacked, errors::Join({plain})});
  for (const errors::Error* e : {&none, &plain, &stacked, &wrapped, &joined}) {
    ExpectSameAsReference("err", Value(*e), "error " + e->Message());
  }
}

}  // namespace
}  // namespace logging
