/*
 * Runs log lines through prettyLogWriter into in-memory outputs and compares the exact bytes
 * handed on and the result returned. Through puts a fresh Recorder behind the writer, so one
 * line's writes can't mix with another's, while Failing and a null output drive the error paths.
 * The later tests call the internal steps directly, because Write falls back to the received line
 * when a step fails and so hides which step gave up and why.
 */
#include "pkg/logd/pretty_log_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>
#include <string>
#include <vector>

#include "pkg/logd/internal.h"

namespace logd {
namespace {

using ::testing::HasSubstr;

// Records every buffer it is handed, so a test sees each single write.
class Recorder final : public logging::ByteWriter {
 public:
  logging::WriteResult Write(std::string_view data) override {
    // The copy is needed: a rewritten line reaches Write as a view of a temporary string that is
    // gone once the call returns.
    writes.emplace_back(data);
    return {data.size(), {}};
  }
  std::vector<std::string> writes;
};

// Reports half of the bytes, rounded down, together with a fixed error. An odd or even length
// therefore shows in the count which text was handed over.
class Failing final : public logging::ByteWriter {
 public:
  logging::WriteResult Write(std::string_view data) override { return {data.size() / 2, error}; }
  errors::Error error = errors::New("write /dev/stdout: broken pipe");
};

struct Written {
  std::string text;  // the one buffer handed on
  logging::WriteResult result;
};

// Uses EXPECT rather than ASSERT because a fatal assertion can't leave a function that returns a
// value. That is also why the empty case is guarded before the first write is read.
Written Through(std::string_view line) {
  auto recorder = std::make_shared<Recorder>();
  prettyLogWriter writer(recorder);
  logging::WriteResult result = writer.Write(line);
  EXPECT_EQ(recorder->writes.size(), 1u) << "one write per line";
  return {recorder->writes.empty() ? "" : recorder->writes[0], result};
}

// A line stays untouched for several reasons: the key can't occur, it occurs only nested or as
// plain text, the decoded value is no object, or decoding fails, as with a trailing comma or
// 1e400.
TEST(PrettyLogWriterTest, PassesLinesWithoutErrorVerboseByteForByte) {
  const std::string lines[] = {
      "{\"level\":\"error\",\"ts\":\"2024-01-02T03:04:05.678Z\",\"msg\":\"m\",\"error\":\"boom\","
      "\"stacktrace\":\"main.f\\n\\t/src/a.cpp:1\\nmain.g\\n\\t/src/a.cpp:2\"}\n",
      // \u escapes force the full parse; the line still passes as received.
      "{\"z\":1,\"a\":\"\\u003c <>& \\u2028\",\"m\":1.50}\n",
      // Only a nested object carries the key.
      "{\"level\":\"info\",\"nested\":{\"errorVerbose\":\"x\\ny\"}}\n",
      "null\n",
      "plain text with errorVerbose in it\n",
      "[\"errorVerbose\",1]\n",
      "42\n",
      "\"errorVerbose\"\n",
      "true",
      "{\"errorVerbose\":\"x\"} trailing\n",
      "{\"errorVerbose\":\"x\",}\n",
      "{\"errorVerbose\":1e400}\n",  // beyond the double range
      "",
  };
  // A decoding failure must not surface in the result: the caller sees a full count and no error,
  // since the line was still written.
  for (const std::string& line : lines) {
    Written out = Through(line);
    EXPECT_EQ(out.text, line);
    EXPECT_EQ(out.result.count, line.size()) << line;
    EXPECT_FALSE(out.result.error) << line;
  }
}

// The stack of the logging call, main.log, disappears and the error's own stack takes its key. The
// move happens before the sorted encoding, so the text lands between "msg" and "ts" instead of
// where "errorVerbose" stood.
TEST(PrettyLogWriterTest, RewritesErrorEntryWithSortedKeysAndRealLineBreaks) {
  Written out = Through(
      "{\"level\":\"error\",\"ts\":\"2024-01-02T03:04:05.678Z\",\"logger\":\"vadidoda-api\","
      "\"msg\":\"failed\",\"zone\":\"b\",\"count\":3,\"error\":\"boom\","
      "\"errorVerbose\":\"boom\\nmain.make\\n\\t/src/a.cpp:10\\nmain.run\\n\\t/src/a.cpp:20\","
      "\"stacktrace\":\"main.log\\n\\t/src/b.cpp:5\"}\n");
  const std::string want =
      "{\"count\":3,\"error\":\"boom\",\"level\":\"error\",\"logger\":\"vadidoda-api\","
      "\"msg\":\"failed\",\"stacktrace\":\"boom\nmain.make\n\t/src/a.cpp:10\nmain.run\n\t/src/"
      "a.cpp:20\",\"ts\":\"2024-01-02T03:04:05.678Z\",\"zone\":\"b\"}\n";
  EXPECT_EQ(out.text, want);
  EXPECT_EQ(out.result.count, want.size()) << "the rewritten length, not the input's";
}

TEST(PrettyLogWriterTest, RewriteCases) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Expected texts follow decode, sorted encode, then line-ending replacement. For the literal
  // backslash-n, the value holds a backslash and an n, and is encoded again with two backslashes.
  // The first is kept since a backslash follows it, and the second pairs with the n to become a
  // line feed. Numbers go through double, so 12345678901234567890 comes out as
  // 12345678901234567000 and 1e-400 as 0. Invalid UTF-8 gives one U+FFFD per bad byte here, thus
  // two for the cut-off E2 82.
  const Case cases[] = {
      {"gains a stacktrace", "{\"msg\":\"m\",\"errorVerbose\":\"e\\n\\tf:1\"}\n",
       "{\"msg\":\"m\",\"stacktrace\":\"e\n\tf:1\"}\n"},
      {"null errorVerbose", "{\"errorVerbose\":null,\"stacktrace\":\"s\"}\n",
       "{\"stacktrace\":null}\n"},
      {"repeated keys keep the last",
       "{\"a\":1,\"errorVerbose\":\"x\",\"a\":2,\"errorVerbose\":\"y\"}",
       "{\"a\":2,\"stacktrace\":\"y\"}\n"},
      {"html characters escaped", "{\"msg\":\"<a> & b\",\"errorVerbose\":\"\"}",
       "{\"msg\":\"\\u003ca\\u003e \\u0026 b\",\"stacktrace\":\"\"}\n"},
      {"line separators escaped",
       "{\"errorVerbose\":\"a\xE2\x80\xA8"
       "b\xE2\x80\xA9\"}",
       "{\"stacktrace\":\"a\\u2028b\\u2029\"}\n"},
      {"literal backslash-n", "{\"errorVerbose\":\"a\\\\nb\"}", "{\"stacktrace\":\"a\\\nb\"}\n"},
      {"carriage return stays escaped", "{\"errorVerbose\":\"a\\r\\nb\"}",
       "{\"stacktrace\":\"a\\r\nb\"}\n"},
      {"line breaks in keys too", "{\"k\\n\":\"v\\t\",\"errorVerbose\":1}",
       "{\"k\n\":\"v\t\",\"stacktrace\":1}\n"},
      {"nested keys sorted", "{\"errorVerbose\":{\"b\":[{\"z\":1,\"y\":2}],\"a\":true}}",
       "{\"stacktrace\":{\"a\":true,\"b\":[{\"y\":2,\"z\":1}]}}\n"},
      {"key behind an escape", "{\"\\u0065rrorVerbose\":\"x\"}", "{\"stacktrace\":\"x\"}\n"},
      {"numbers as doubles",
       "{\"errorVerbose\":[1.0,-0,1e21,1e-7,0.000001,12345678901234567890,1E2,2.5e-3,1e-400]}",
       "{\"stacktrace\":[1,-0,1e+21,1e-7,0.000001,12345678901234567000,100,0.0025,0]}\n"},
      {"invalid UTF-8 becomes U+FFFD",
       "{\"errorVerbose\":\"a\xFF\xC3(\xE2\x82"
       "b\"}",
       "{\"stacktrace\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\"}\n"},
      {"lone surrogates become U+FFFD",
       "{\"errorVerbose\":\"\\ud800x\\udc00\\ud83d\\ude00\\ud800\\u0041\"}",
       "{\"stacktrace\":\"\xEF\xBF\xBDx\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"
       "A\"}\n"},
      {"surrogate pairs at both ends of their range",
       "{\"errorVerbose\":\"\\ud800\\udc00\\udbff\\udfff\"}",
       "{\"stacktrace\":\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"}\n"},
      {"control characters", "{\"errorVerbose\":\"\\u0001\\b\\f\\/\"}",
       "{\"stacktrace\":\"\\u0001\\u0008\\u000c/\"}\n"},
      {"whitespace around the value", " \t{ \"errorVerbose\" : 1 }\r\n ", "{\"stacktrace\":1}\n"},
  };
  // Whether or not the input ended in a line feed, the output ends in exactly one: whitespace
  // after the value is lost in decoding and a single line feed is appended.
  for (const Case& c : cases) {
    Written out = Through(c.in);
    EXPECT_EQ(out.text, c.want) << c.name;
    EXPECT_EQ(out.result.count, c.want.size()) << c.name;
  }
}

TEST(PrettyLogWriterTest, DeepNestingWithinTheDecoderLimit) {
  std::string deep = "{\"errorVerbose\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_EQ(Through(deep).text,
            "{\"stacktrace\":" + std::string(5000, '[') + std::string(5000, ']') + "}\n");
  // The enclosing object adds a level to the 10001 arrays, which exceeds kDecodeMaxDepth of 10000.
  // Decoding fails and the line passes as received, without an added line feed.
  std::string too_deep =
      "{\"errorVerbose\":" + std::string(10001, '[') + std::string(10001, ']') + "}";
  EXPECT_EQ(Through(too_deep).text, too_deep);
}

// The missing output is noticed before the line is looked at, so even a line that needs no
// rewriting gives the error and a count of 0.
TEST(PrettyLogWriterTest, WithoutOutputReportsAnErrorWithStack) {
  prettyLogWriter writer(nullptr);
  logging::WriteResult result = writer.Write("{}\n");
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(result.error.Message(), "no output set on prettyLogWriter");
  EXPECT_TRUE(result.error.HasDetail());
}

TEST(PrettyLogWriterTest, ReturnsTheOutputFailureUnchanged) {
  auto failing = std::make_shared<Failing>();
  prettyLogWriter writer(failing);
  logging::WriteResult passed = writer.Write("{\"a\":1}\n");
  // The line is 8 bytes long, so half is 4.
  EXPECT_EQ(passed.count, 4u);
  EXPECT_EQ(passed.error, failing->error);
  logging::WriteResult rewritten = writer.Write("{\"errorVerbose\":\"x\"}");
  // The rewritten line has 19 bytes and gives 9, whereas the 20 bytes received would give 10. The
  // count thus proves which text reached the output.
  EXPECT_EQ(rewritten.count, std::string("{\"stacktrace\":\"x\"}\n").size() / 2);
  EXPECT_EQ(rewritten.error, failing->error);
}

// Tells apart the three outcomes: an empty optional for nothing to do, a text for a rewrite, and
// an error.
TEST(PrettyLogWriterTest, RemoveDuplicatedStacktraceReportsWhatItDid) {
  auto none = internal::removeDuplicatedStacktrace("{\"a\":1}");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto rewritten = internal::removeDuplicatedStacktrace("{\"errorVerbose\":\"a\\nb\"}");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(*rewritten, "{\"stacktrace\":\"a\\nb\"}") << "compact, no line feed, escapes kept";

  // The first four decode but are no object; the last three fail in decoding itself. A null is
  // left out because it counts as an empty map and gives no error.
  for (std::string_view bad : {"[1]", "\"s\"", "1", "false", "{", "", "{} {}"}) {
    auto failed = internal::removeDuplicatedStacktrace(bad);
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_TRUE(failed.error().HasDetail()) << "the decoding error records its stack";
  }
}

TEST(PrettyLogWriterTest, SetErrorVerboseAsStacktraceOnlyAtTopLevel) {
  boost::json::object map{{"errorVerbose", "e"}, {"stacktrace", "s"}, {"x", 1}};
  ASSERT_EQ(internal::setErrorVerboseAsStacktrace(map), &map);
  // Object comparison ignores key order, so the test doesn't depend on where erasing and inserting
  // leave the entries.
  EXPECT_EQ(map, (boost::json::object{{"stacktrace", "e"}, {"x", 1}}));

  boost::json::object nested{{"inner", boost::json::object{{"errorVerbose", "e"}}}};
  EXPECT_EQ(internal::setErrorVerboseAsStacktrace(nested), nullptr);
}

TEST(PrettyLogWriterTest, CorrectLineEndings) {
  struct Case {
    std::string in, want;
  };
  // The scan works on raw bytes and knows nothing of escaped backslashes. In a backslash,
  // backslash, n sequence the first is copied and the next two become a line feed. A lone
  // backslash at the end has no partner and is kept.
  const Case cases[] = {
      {"", "\n"},           {"a\\nb\\tc", "a\nb\tc\n"},
      {"\\\\n", "\\\n\n"},                           // escaped backslash, then n
      {"\\n\\n", "\n\n\n"},                          // no overlap
      {"\\\\t", "\\\t\n"},  {"\\r\\x", "\\r\\x\n"},  // other escapes stay
      {"a\\", "a\\\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::correctLineEndings(c.in), c.want) << c.in;
}

TEST(PrettyLogWriterTest, FastPathAgreesWithFullParse) {
  // The shortcut skips parsing only when neither the key nor an escape can occur.
  EXPECT_FALSE(internal::mayCarryErrorVerbose("{\"level\":\"info\",\"msg\":\"a\\nb\"}\n"));
  EXPECT_TRUE(internal::mayCarryErrorVerbose("{\"\\u0065rrorVerbose\":1}"));
  EXPECT_TRUE(internal::mayCarryErrorVerbose("{\"errorVerbose\":1}"));
}

TEST(PrettyLogWriterTest, DecodeLineGivesGenericValues) {
  // Declared before the value, so that it is destroyed after it: the decoded value keeps its
  // memory in this arena.
  boost::json::monotonic_resource arena;
  auto value = internal::decodeLine("{\"n\":3,\"b\":false,\"z\":null,\"s\":\"x\"}\n", &arena);
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->at("n").is_double()) << "every number is a double";
  EXPECT_EQ(value->at("n").as_double(), 3.0);
  EXPECT_TRUE(value->at("z").is_null());
}

}  // namespace
}  // namespace logd
