/*
 * Builds loggers from the two stock configurations, logs through the public handle and compares
 * the bytes that reach the destination. Most tests go through a fixture that swaps in a recording
 * destination and a clock moved by hand, so timestamps and sampling windows come out the same in
 * each run. Value forms are checked by logging one pair and cutting its value out of the finished
 * line. The process time zone is shared state: it is set during static initialization, and the
 * test that changes it must put it back before it asserts. The last tests cover failed writes,
 * level words and many threads on one file.
 */
#include "platform/log/core.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/json/json.h"
#include "platform/log/recording_writer.h"

namespace logtest {

// A type with a text form, one with an object reference and one with only a JSON form.
struct Endpoint {
  std::string String() const { return "https://host:443"; }
};
struct Pod {
  std::string ns, name;
};
// The fields are group, version, kind, namespace and name. An empty group leaves apiVersion as the
// bare version, here "v1", while the "apps" group of Deployment gives "apps/v1". An empty
// namespace is left out of the line.
logging::ObjectRef LogObjectRef(const Pod& p) { return {"", "v1", "Pod", p.ns, p.name}; }
// Puts the name under "metadata", unlike the flat reference form, so a line shows which of the two
// forms was written.
void WriteLogJson(json::Writer& w, const Pod& p) {
  w.BeginObject();
  w.Key("metadata");
  w.BeginObject();
  w.Key("name");
  w.String(p.name);
  w.Key("note");
  w.String("<&>");
  w.EndObject();
  w.EndObject();
}
struct Deployment {};
logging::ObjectRef LogObjectRef(const Deployment&) { return {"apps", "v1", "Deployment", "", "d"}; }
void WriteLogJson(json::Writer& w, const Deployment&) { w.Null(); }
struct Unversioned {};
// With group and version both empty the reference loses its kind as well as apiVersion: "Thing"
// does not appear and the line has just {"name":"u"}.
logging::ObjectRef LogObjectRef(const Unversioned&) { return {"", "", "Thing", "", "u"}; }
void WriteLogJson(json::Writer& w, const Unversioned&) { w.Null(); }
struct Limits {
  double ratio;
};
// There is no LogObjectRef for this type, so the JSON form is used for a call's pairs too.
void WriteLogJson(json::Writer& w, const Limits& l) {
  w.BeginObject();
  w.Key("z<>");
  // The JSON writer has its own number form: 1e21 becomes 1e+21 here, while the same double logged
  // as a plain value is spelled out in full digits.
  w.Double(l.ratio);
  w.Key("a");
  w.String("\xE2\x80\xA8");
  w.EndObject();
}

}  // namespace logtest

namespace logging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed zone east of UTC for the whole binary, so that "ts" shows a real offset.
const bool kZoneSet = [] {
  // POSIX zone offsets count westward, so -05:30 puts local time 5 h 30 min ahead of UTC: 03:04:05
  // UTC is logged as 08:34:05 with +0530. The C library takes the new value up at tzset.
  setenv("TZ", "XST-05:30", 1);
  tzset();
  return true;
}();

using Recorder = RecordingWriter;

// 2024-01-02T03:04:05.678901234Z
const chronos::Time kInstant = chronos::Time::FromUnix(1704164645, 678901234);

// A logger with a recording destination and a clock that stands still until a test assigns through
// `now`.
struct Fixture {
  explicit Fixture(Config config, chronos::Time start = kInstant)
      : now(std::make_shared<chronos::Time>(start)) {
    // Replaces whatever destination the caller gave, which is why tests can pass nullptr to the
    // configuration functions. The member initializer has already created the recorder when this
    // body runs.
    config.out = recorder;
    // The clock captures its own shared pointer rather than the fixture, so it stays valid when a
    // fixture is returned by value or a copy of the logger outlives it.
    auto clock_now = now;
    config.clock = [clock_now] { return *clock_now; };
    logger = New(std::move(config));
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<chronos::Time> now;
  Logger logger;
};

Fixture Production(Level level = Level::kInfo) { return Fixture(ProductionConfig(nullptr, level)); }

// The lines with the stack trace cut out, which depends on the build.
std::string WithoutStack(std::string line) {
  // Relies on the stack being the last key. The 15 is the length of the text searched for, so the
  // second search starts inside the value; the erase takes the closing quote but leaves the brace.
  // For example, {"k":1,"stacktrace":"f"} becomes {"k":1}.
  auto at = line.find(",\"stacktrace\":\"");
  if (at == std::string::npos) return line;
  auto end = line.find("\"}", at + 15);
  return line.erase(at, end + 1 - at);
}

TEST(JsonLineTest, KeyOrderAndForm) {
  Fixture f = Production();
  // The empty name adds neither text nor a dot, so the three names give "a.b". Each step returns a
  // new logger; f.logger itself keeps no name and no pairs, as the second line shows.
  Logger child = f.logger.WithName("a")
                     .WithName("")
                     .WithName("b")
                     .WithValues("first", 1)
                     .WithValues("second", "two");
  child.Info("hello \"world\"", "k", "v", "n", 5);
  f.logger.Info("");
  ASSERT_EQ(f.recorder->writes.size(), 2u);
  // Fixed pairs come before the call's pairs, each group in the order given. The time is cut to
  // milliseconds, not rounded: .678901234 becomes .678.
  EXPECT_EQ(
      f.recorder->writes[0],
      "{\"level\":\"info\",\"ts\":\"2024-01-02T08:34:05.678+0530\",\"logger\":\"a.b\","
      "\"msg\":\"hello \\\"world\\\"\",\"first\":1,\"second\":\"two\",\"k\":\"v\",\"n\":5}\n");
  EXPECT_EQ(f.recorder->writes[1],
            "{\"level\":\"info\",\"ts\":\"2024-01-02T08:34:05.678+0530\",\"msg\":\"\"}\n");
}

// "ts" carries the offset in force at the entry's own second, also when the zone changes it
// in the middle of a quarter hour and the second before was just written.
TEST(JsonLineTest, TimestampTakesTheOffsetOfItsSecond) {
  // Standard time equals UTC. J100 is 10 April in every year, since this form does not count 29
  // February, and from 03:00:07 that day local time is one hour ahead.
  setenv("TZ", "AAA0BBB-1,J100/03:00:07,J300/02:00:00", 1);
  tzset();
  const chronos::Time change = chronos::Time::FromCivil({2024, 4, 10, 3, 0, 7, 0});
  // Starts one millisecond before the change, so the two entries fall in adjacent seconds with
  // different offsets: 03:00:06.999 with Z, then 04:00:07.000 with +0100.
  Fixture f(ProductionConfig(nullptr, Level::kInfo), change.Add(std::chrono::milliseconds(-1)));
  f.logger.Info("before");
  *f.now = change;
  f.logger.Info("after");
  // The zone goes back before the assertions because a failed ASSERT leaves the test at once, and
  // later tests would then see the wrong offset.
  setenv("TZ", "XST-05:30", 1);
  tzset();
  ASSERT_EQ(f.recorder->writes.size(), 2u);
  EXPECT_THAT(f.recorder->writes[0], HasSubstr("\"ts\":\"2024-04-10T03:00:06.999Z\""));
  EXPECT_THAT(f.recorder->writes[1], HasSubstr("\"ts\":\"2024-04-10T04:00:07.000+0100\""));
}

TEST(JsonLineTest, VerbosityMapsToLevels) {
  Fixture info = Production(Level::kInfo);
  info.logger.V(1).Info("debug entry");
  // A negative raise counts as zero, so this entry is written at info and is the one line the
  // recorder holds.
  info.logger.V(-3).Info("negative raise ignored");
  EXPECT_FALSE(info.logger.V(1).Enabled());
  Fixture debug = Production(Level::kDebug);
  debug.logger.V(1).Info("debug entry");
  debug.logger.V(2).Info("never");
  // A raise too large for a byte must stay disabled and not wrap round to an enabled level.
  debug.logger.V(300).Info("never either");
  EXPECT_FALSE(debug.logger.V(2).Enabled());
  ASSERT_EQ(info.recorder->writes.size(), 1u);
  EXPECT_THAT(info.recorder->writes[0], StartsWith("{\"level\":\"info\""));
  ASSERT_EQ(debug.recorder->writes.size(), 1u);
  EXPECT_THAT(debug.recorder->writes[0], StartsWith("{\"level\":\"debug\""));
}

TEST(JsonLineTest, ErrorEntries) {
  Fixture f = Production();
  f.logger.Error(errors::New("boom"), "failed", "k", 1);
  // An empty error leaves out the "error" key altogether. As the value of an ordinary pair it
  // would be written as null, see ValueForms.
  f.logger.Error(errors::Error(), "no error");
  f.logger.Error(errors::Join({errors::New("a"), errors::NewWithStack("b")}), "joined");
  f.logger.Error(errors::NewWithStack("deep"), "detailed");
  const auto& w = f.recorder->writes;
  ASSERT_EQ(w.size(), 4u);
  const std::string head = "{\"level\":\"error\",\"ts\":\"2024-01-02T08:34:05.678+0530\",";
  // The error follows the call's own pairs.
  EXPECT_EQ(WithoutStack(w[0]), head + "\"msg\":\"failed\",\"k\":1,\"error\":\"boom\"}\n");
  EXPECT_EQ(WithoutStack(w[1]), head + "\"msg\":\"no error\"}\n");
  // The joined error has no errorVerbose of its own. Each cause brings its own details: "a" was
  // made without a stack and has just its message, while "b" has a verbose text that starts with
  // the message and a newline.
  EXPECT_THAT(w[2],
              StartsWith(head + "\"msg\":\"joined\",\"error\":\"a; b\",\"errorCauses\":[{\"error\":"
                                "\"a\"},{\"error\":\"b\",\"errorVerbose\":\"b\\n"));
  EXPECT_THAT(w[3], HasSubstr("\"error\":\"deep\",\"errorVerbose\":\"deep\\n"));
  for (const std::string& line : w) EXPECT_THAT(line, HasSubstr("\"stacktrace\":\""));
}

// Kept out of line so that it has a stack frame of its own, which the next test expects to find
// first.
[[gnu::noinline]] void LogFromHere(const Logger& logger) {
  logger.Error(errors::New("x"), "from here");
}

TEST(JsonLineTest, StackTraceStartsAtTheLoggingFunction) {
  Fixture f = Production();
  LogFromHere(f.logger);
  ASSERT_EQ(f.recorder->writes.size(), 1u);
  // Parsing turns the escaped \n and \t back into real characters, so the searches below work on
  // the stack text itself.
  boost::json::value line = boost::json::parse(f.recorder->writes[0]);
  std::string stack(line.at("stacktrace").as_string());
  // Each frame is a function name, a newline, a tab and file:line, so the text before the first
  // newline is the innermost function.
  std::string first = stack.substr(0, stack.find('\n'));
  EXPECT_THAT(first, HasSubstr("LogFromHere")) << stack;
  EXPECT_THAT(stack, HasSubstr("\n\t")) << "function, then tab and file:line";
  EXPECT_THAT(stack.substr(stack.find('\t')), HasSubstr("core_test.cpp:"));
  EXPECT_EQ(stack.find("logging::Logger::Error"), std::string::npos);
  EXPECT_THAT(stack, ::testing::Not(::testing::EndsWith("\n_start\n\tunknown:0")))
      << "the thread's entry is left out";
  // The cut at the outer end removes the process entry but must keep main.
  EXPECT_THAT(stack, HasSubstr("\nmain\n"));
  EXPECT_NE(stack.back(), '\n');

  f.logger.Info("info has none");
  EXPECT_THAT(f.recorder->writes[1], ::testing::Not(HasSubstr("stacktrace")));
}

TEST(JsonLineTest, MalformedPairs) {
  Fixture f = Production();
  // Each malformed call gives two lines: a dpanic report first, then the entry itself with the
  // pairs that came before the fault. The program carries on after the report.
  f.logger.Info("odd", "a", 1, "dangling");
  // The non-string key ends the reading of pairs, so the well-formed "b", 2 after it is lost too.
  f.logger.Info("bad key", "a", 1, 42, "x", "b", 2);
  const auto& w = f.recorder->writes;
  ASSERT_EQ(w.size(), 4u);
  const std::string ts = "\"ts\":\"2024-01-02T08:34:05.678+0530\",";
  EXPECT_EQ(WithoutStack(w[0]),
            "{\"level\":\"dpanic\"," + ts +
                "\"msg\":\"odd number of arguments passed as key-value pairs for logging\","
                "\"ignored key\":\"dangling\"}\n");
  // The report is above the error level, so it carries a stack even though the entry that caused
  // it is at info.
  EXPECT_THAT(w[0], HasSubstr("\"stacktrace\":\""));
  EXPECT_EQ(w[1], "{\"level\":\"info\"," + ts + "\"msg\":\"odd\",\"a\":1}\n");
  EXPECT_EQ(WithoutStack(w[2]),
            "{\"level\":\"dpanic\"," + ts +
                "\"msg\":\"non-string key argument passed to logging, ignoring all later "
                "arguments\",\"invalid key\":42}\n");
  EXPECT_EQ(w[3], "{\"level\":\"info\"," + ts + "\"msg\":\"bad key\",\"a\":1}\n");

  // Fixed pairs follow the same rules when the child is made.
  Logger child = f.logger.WithValues("k", "v", "lost");
  child.Info("child");
  // The report was written when WithValues ran, before the child logged anything; the child's own
  // line then has just the complete pair.
  ASSERT_EQ(w.size(), 6u);
  EXPECT_THAT(w[4], HasSubstr("\"ignored key\":\"lost\""));
  EXPECT_EQ(w[5], "{\"level\":\"info\"," + ts + "\"msg\":\"child\",\"k\":\"v\"}\n");
}

// Logs one pair with key "v" straight through the sink and returns what the line holds from the
// value up to the closing brace. For an error this includes the extra keys written after it, such
// as "vVerbose".
std::string Pair(const Value& v, Encoding encoding = Encoding::kJson) {
  Fixture f(ProductionConfig(nullptr, Level::kInfo, encoding));
  const Value pairs[] = {Value("v"), v};
  f.logger.sink()->Info(0, "m", pairs);
  std::string line = f.recorder->writes.at(0);
  if (encoding == Encoding::kConsole) {
    auto at = line.find("{\"v\": ");
    // Skips the 6 characters of {"v": with its space, and drops the closing brace and the newline.
    // The JSON branch does the same with 5 characters, so a line ending in ,"v":1.5} gives 1.5.
    return line.substr(at + 6, line.size() - at - 6 - 2);
  }
  auto at = line.find(",\"v\":");
  return line.substr(at + 5, line.size() - at - 5 - 2);
}

TEST(JsonLineTest, ValueForms) {
  const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef, 0x01};
  const uint8_t two[] = {'h', 'i'};
  // A time given as a value keeps its own zone: kInstant ends in Z and this one in +0100, although
  // "ts" uses the local zone.
  const chronos::Time in_zone = kInstant.In(3600);
  const errors::Error plain = errors::New("plain");
  const errors::Error absent;
  const NamespacedName nn{"ns", "n"};
  const NamespacedName bare{"", "n"};
  const logtest::Endpoint endpoint;
  const logtest::Pod pod{"default", "p"};
  const logtest::Pod pod_no_ns{"", "p"};
  const logtest::Deployment deployment;
  const logtest::Unversioned unversioned;
  const logtest::Limits limits{1e21};
  const std::string text = "q\" b\\ \n\r\t \x01 \x7f <>& \xE2\x80\xA8 \xFF";
  struct Case {
    Value value;
    std::string want;
  };
  // Numbers are written without an exponent at any size, and infinities and NaN as strings, since
  // JSON has no numbers for them. Durations are in seconds. A float is printed with its own
  // shortest digits: 123456789.0f is stored as 123456792, for which 12345679 and a filling zero
  // are enough, hence 123456790.
  const Case cases[] = {
      {Value(text), "\"q\\\" b\\\\ \\n\\r\\t \\u0001 \x7f <>& \xE2\x80\xA8 \\ufffd\""},
      {Value(true), "true"},
      {Value(-7), "-7"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Value(1.5), "1.5"},
      {Value(1e21), "1000000000000000000000"},
      {Value(1e-7), "0.0000001"},
      {Value(0.1f), "0.1"},
      {Value(123456789.0f), "123456790"},
      {Value(1e21f), "1000000000000000000000"},
      {Value(-1e-7f), "-0.0000001"},
      {Value(std::numeric_limits<float>::infinity()), "\"+Inf\""},
      {Value(std::nan("")), "\"NaN\""},
      {Value(std::numeric_limits<double>::infinity()), "\"+Inf\""},
      {Value(-std::numeric_limits<double>::infinity()), "\"-Inf\""},
      {Value(std::chrono::milliseconds(1500)), "1.5"},
      {Value(std::chrono::nanoseconds(-1)), "-0.000000001"},
      {Value(kInstant), "\"2024-01-02T03:04:05.678Z\""},
      {Value(in_zone), "\"2024-01-02T04:04:05.678+0100\""},
      {Value(Bytes{bytes}), "\"3q2+7wE=\""},
      {Value(Bytes{two}), "\"aGk=\""},
      {Value(nullptr), "null"},
      {Value(endpoint), "\"https://host:443\""},
      {Value(pod),
       "{\"apiVersion\":\"v1\",\"kind\":\"Pod\",\"namespace\":\"default\",\"name\":\"p\"}"},
      {Value(pod_no_ns), "{\"apiVersion\":\"v1\",\"kind\":\"Pod\",\"name\":\"p\"}"},
      {Value(deployment), "{\"apiVersion\":\"apps/v1\",\"kind\":\"Deployment\",\"name\":\"d\"}"},
      {Value(unversioned), "{\"name\":\"u\"}"},
      {Value(nn), "{\"namespace\":\"ns\",\"name\":\"n\"}"},
      {Value(bare), "{\"name\":\"n\"}"},
      {Value(limits), "{\"z<>\":1e+21,\"a\":\"\\u2028\"}"},
      {Value(plain), "\"plain\""},
      {Value(absent), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pair(c.value), c.want);
}

// Numbers take a short path when they have few digits and the general conversion otherwise;
// both must give the general writer's plain form. Neighbours of short decimals and values at
// the edges of the short path are where a wrong shortcut would show.
TEST(JsonLineTest, NumbersMatchTheGeneralPlainForm) {
  // Some of these are not stored as written: 9007199254740993 is 2^53 + 1 and rounds to 2^53, and
  // 4503599627370496.5 loses its half. 0.1 + 0.2 needs 17 digits, and 5e-324 is the smallest
  // positive double.
  std::vector<double> values = {0.75,
                                0.1,
                                0.3,
                                0.1 + 0.2,
                                1.0 / 3,
                                -0.5,
                                -0.0,
                                2.5e-9,
                                1e-9,
                                1e-10,
                                123456.789,
                                42,
                                -42,
                                1e15,
                                1e15 - 1,
                                1e14 + 0.5,
                                999999999999999.9,
                                0.9999999999999999,
                                5e-324,
                                1e300,
                                9007199254740993.0,
                                4503599627370496.5};
  // The count is taken before the loop because the body appends to the same vector, and indexes
  // stay valid when it reallocates. The neighbour above 0.3, for instance, is 0.30000000000000004.
  for (size_t i = 0, n = values.size(); i < n; ++i) {
    values.push_back(std::nextafter(values[i], INFINITY));
    values.push_back(std::nextafter(values[i], -INFINITY));
  }
  for (double v : values) {
    std::string want;
    json::AppendFloat(want, v, json::FloatForm::kPlain);
    EXPECT_EQ(Pair(Value(v)), want) << v;
  }
}

// Texts of every short length, plain or with a byte to escape at either end, come out whole.
TEST(JsonLineTest, TextsOfEveryShortLength) {
  for (size_t n = 0; n <= 20; ++n) {
    std::string plain(n, 'a');
    // Different letters in each place, so that a lost, repeated or swapped byte shows.
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i);
    EXPECT_EQ(Pair(Value(plain)), "\"" + plain + "\"");
    // The empty text has no end to put a quote at, and n - 1 would wrap round.
    if (n == 0) continue;
    for (size_t at : {size_t{0}, n - 1}) {
      std::string text = plain;
      text[at] = '"';
      std::string want;
      json::AppendString(want, text, json::kMinimalEscapes);
      EXPECT_EQ(Pair(Value(text)), want) << n << " " << at;
    }
  }
  // A key that needs escapes, before values of the common kinds.
  Fixture f = Production();
  f.logger.Info("m", "k\"1", "v", "k\n2", 2, "k\\3", 0.5, "k\t4", true);
  EXPECT_THAT(f.recorder->writes.at(0),
              HasSubstr(R"("k\"1":"v","k\n2":2,"k\\3":0.5,"k\t4":true})"));
}

TEST(JsonLineTest, ErrorValuesUnderAnyKey) {
  const errors::Error detailed = errors::NewWithStack("top");
  const errors::Error joined =
      errors::Join({errors::New("a"), errors::Join({errors::New("b"), errors::New("c")})});
  // The extra keys take the pair's key as prefix: "v" gives "vVerbose" and "vCauses". Inside the
  // causes array the key is "error", so a nested join gives "errorCauses".
  std::string d = Pair(Value(detailed));
  EXPECT_THAT(d, StartsWith("\"top\",\"vVerbose\":\"top\\n"));
  // The outer message runs straight through as "a; b; c", but the causes keep the nesting: the
  // second one is the inner join with its own two causes.
  EXPECT_EQ(Pair(Value(joined)),
            "\"a; b; c\",\"vCauses\":[{\"error\":\"a\"},{\"error\":\"b; c\",\"errorCauses\":[{"
            "\"error\":\"b\"},{\"error\":\"c\"}]}]");
  // Console lines show the message only.
  EXPECT_EQ(Pair(Value(detailed), Encoding::kConsole), "\"top\"");
}

// Fixed pairs write namespaced names by their text form and Kubernetes objects by their JSON
// form; the pairs of a call write both as nested references.
TEST(JsonLineTest, FixedPairsUseTextAndJsonFormsForReferences) {
  const NamespacedName nn{"ns", "n"};
  const logtest::Pod pod{"default", "p"};
  struct Case {
    Value value;
    std::string fixed, call;
  };
  const Case cases[] = {
      {Value(nn), "\"ns/n\"", "{\"namespace\":\"ns\",\"name\":\"n\"}"},
      {Value(pod), "{\"metadata\":{\"name\":\"p\",\"note\":\"<&>\"}}",
       "{\"apiVersion\":\"v1\",\"kind\":\"Pod\",\"namespace\":\"default\",\"name\":\"p\"}"},
  };
  for (const Case& c : cases) {
    Fixture f = Production();
    // The same array serves as the fixed pairs and as the call's pairs, so one line shows both
    // forms. The repeated key is written twice, fixed pair first.
    const Value pairs[] = {Value("x"), c.value};
    Logger child(f.logger.sink()->WithValues(pairs));
    child.sink()->Info(0, "m", pairs);
    EXPECT_THAT(f.recorder->writes.at(0), HasSubstr("\"x\":" + c.fixed + ",\"x\":" + c.call + "}"));
  }
}

TEST(ConsoleLineTest, Form) {
  // Half a second after 1.7e9 seconds.
  Fixture f(DevelopmentConfig(nullptr), chronos::Time::FromUnix(1700000000, 500000000));
  f.logger.Info("No root certificates found, creating");
  // The console line carries no logger name, and the message goes out raw, with its quotes and tab
  // unescaped.
  f.logger.V(1).WithName("hidden").Info("debug \"raw\"\ttext");
  // Console times are plain epoch seconds, so the two-hour zone leaves no trace: the value is
  // 1600000000.5.
  const chronos::Time t = chronos::Time::FromUnix(1600000000, 500000000).In(7200);
  f.logger.WithValues("fixed", true)
      .Info("pairs", "text", "a\"b", "n", 2, "t", t, "e", errors::NewWithStack("boom"), "nested",
            NamespacedName{"ns", "n"}, "j", logtest::Limits{0.5});
  f.logger.WithValues("only", "fixed", "pod", logtest::Pod{"ns", "p"}).Info("fixed only");
  f.logger.Error(errors::New("bad"), "error entry");
  const auto& w = f.recorder->writes;
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0], "1.7000000005e+09\tINFO\tNo root certificates found, creating\n");
  // Without pairs the line ends after the message, with no tab and no empty object.
  EXPECT_EQ(w[1], "1.7000000005e+09\tDEBUG\tdebug \"raw\"\ttext\n");
  // The outer object has spaces after colons and commas, but a value with its own JSON form stays
  // compact inside it.
  EXPECT_EQ(w[2],
            "1.7000000005e+09\tINFO\tpairs\t{\"fixed\": true, \"text\": \"a\\\"b\", \"n\": 2, "
            "\"t\": 1600000000.5, \"e\": \"boom\", \"nested\": {\"namespace\": \"ns\", \"name\": "
            "\"n\"}, \"j\": {\"z<>\":0.5,\"a\":\"\\u2028\"}}\n");
  EXPECT_EQ(w[3],
            "1.7000000005e+09\tINFO\tfixed only\t{\"only\": \"fixed\", \"pod\": "
            "{\"metadata\":{\"name\":\"p\",\"note\":\"<&>\"}}}\n");
  // The stack follows on lines of its own after the pairs, not as a key in the object.
  EXPECT_THAT(w[4], StartsWith("1.7000000005e+09\tERROR\terror entry\t{\"error\": \"bad\"}\n"));
  EXPECT_THAT(w[4], HasSubstr("ConsoleLineTest_Form"));
  EXPECT_EQ(w[4].back(), '\n');
  EXPECT_EQ(w[4].find("\n\n"), std::string::npos);
}

TEST(SamplingTest, FirstHundredThenEveryHundredthPerWindow) {
  Fixture f = Production();
  auto count = [&] { return f.recorder->writes.size(); };
  // The clock stands still, so these share one window: entries 1 to 100 are written and 101 to 150
  // dropped.
  for (int i = 0; i < 150; ++i) f.logger.Info("same");
  EXPECT_EQ(count(), 100u);
  for (int i = 150; i < 200; ++i) f.logger.Info("same");
  EXPECT_EQ(count(), 101u) << "the 200th is written";
  // Another message, another level and a child: counted apart or shared as they should be.
  f.logger.Info("other");
  // The level is part of the counter's choice, so this is the first "same" at error and is
  // written. With "other" before it, that makes 103.
  f.logger.Error(errors::New("e"), "same");
  f.logger.WithName("child").Info("same");  // the 201st in this window: dropped
  EXPECT_EQ(count(), 103u);
  // Entries below the level are not counted.
  for (int i = 0; i < 500; ++i) f.logger.V(1).Info("quiet");
  *f.now = f.now->Add(std::chrono::milliseconds(999));
  // The window opened with the first entry, 999 ms ago. This is entry 202 of it and is dropped.
  f.logger.Info("same");
  EXPECT_EQ(count(), 103u) << "still in the window";
  *f.now = f.now->Add(std::chrono::milliseconds(1));
  // Exactly one second after the opening, the old window is over and the count starts again: 100
  // more are written, and the one after them is dropped.
  for (int i = 0; i < 100; ++i) f.logger.Info("same");
  EXPECT_EQ(count(), 203u) << "a new window starts at 1";
  f.logger.Info("same");
  EXPECT_EQ(count(), 203u);

  Fixture debug = Production(Level::kDebug);
  for (int i = 0; i < 100; ++i) debug.logger.V(1).Info("quiet");
  debug.logger.V(1).Info("quiet");
  EXPECT_EQ(debug.recorder->writes.size(), 100u);

  Fixture dev(DevelopmentConfig(nullptr));
  for (int i = 0; i < 300; ++i) dev.logger.Info("same");
  EXPECT_EQ(dev.recorder->writes.size(), 300u) << "development mode takes no samples";
}

// A window ends one second after the entry that opened it, in the entries' own time. A
// coarse clock that lags must not end it early or late.
TEST(SamplingTest, WindowRunsOnTheEntryTimeNotOnACoarseClock) {
  auto now = std::make_shared<chronos::Time>(kInstant);
  auto lag = std::make_shared<std::chrono::nanoseconds>(std::chrono::milliseconds(3));
  auto recorder = std::make_shared<Recorder>();
  Config config = ProductionConfig(recorder, Level::kInfo);
  config.clock = [now] { return *now; };
  // The lag is read at each call, so a test can change it between entries as long as it stays
  // below coarse_lag.
  config.coarse_clock = [now, lag] { return now->Add(-*lag); };
  config.coarse_lag = std::chrono::milliseconds(5);
  Logger logger = New(config);
  // Uses up the free entries of the window. From here on a single entry in the same window is
  // dropped, so a written line in the first two steps shows whether a new one began.
  for (int i = 0; i < 100; ++i) logger.Info("same");  // opened at kInstant, coarse 3 ms before
  struct Step {
    int64_t after_ms;  // since kInstant
    int64_t lag_us;
    bool written;
  };
  // The coarse clock first read -3 ms, so by its own count the second ends at 997. In the first
  // step it reads 998.5 and the entry must still be dropped; in the second it reads 996 and the
  // entry must be written.
  const Step steps[] = {
      {999, 500, false},   // the coarse clock is past its own first reading plus one second
      {1000, 4000, true},  // the coarse clock is not: a new window all the same
      {1500, 0, true},    {1999, 100, true}, {2000, 0, true},  // that window opened at 1000
  };
  size_t written = recorder->Lines().size();
  for (const Step& s : steps) {
    *now = kInstant.Add(std::chrono::milliseconds(s.after_ms));
    *lag = std::chrono::microseconds(s.lag_us);
    logger.Info("same");
    size_t lines = recorder->Lines().size();
    EXPECT_EQ(lines - written, s.written ? 1u : 0u) << s.after_ms;
    written = lines;
  }
}

// The coarse clock only spares reading the precise one: over a long run with any lag below
// the bound, a logger with both keeps exactly the entries that one with the precise clock
// alone keeps.
TEST(SamplingTest, CoarseClockKeepsWhatThePreciseClockKeeps) {
  auto now = std::make_shared<chronos::Time>(kInstant);
  auto lag = std::make_shared<std::chrono::nanoseconds>(0);
  auto both_out = std::make_shared<Recorder>(), precise_out = std::make_shared<Recorder>();
  Config both = ProductionConfig(both_out, Level::kInfo);
  both.clock = [now] { return *now; };
  both.coarse_clock = [now, lag] { return now->Add(-*lag); };
  both.coarse_lag = std::chrono::milliseconds(4);
  Config precise = ProductionConfig(precise_out, Level::kInfo);
  precise.clock = both.clock;
  Logger a = New(both), b = New(precise);
  // A fixed seed makes each run the same. The result is taken from the high bits, because the low
  // bits of such a generator repeat after short periods.
  uint64_t state = 12345;
  auto next = [&](uint64_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % bound;
  };
  // Time moves by less than 0.4 ms a step while the lag can change by almost 4 ms, so the coarse
  // clock also jumps backwards. Steps average about 0.2 ms, which makes the run some 4 seconds
  // long and crosses several windows.
  for (int i = 0; i < 20000; ++i) {
    *now = now->Add(std::chrono::microseconds(next(400)));
    *lag = std::chrono::microseconds(next(4000));
    const char* message = next(3) == 0 ? "other" : "same";
    a.Info(message);
    b.Info(message);
  }
  EXPECT_EQ(both_out->Lines(), precise_out->Lines());
  // Shows that the comparison above had real content and did not match two nearly empty lists.
  EXPECT_GT(both_out->Lines().size(), 500u);
}

TEST(SamplingTest, ClocksBeyondTheNanosecondRangeStillSample) {
  // The windows count in 64-bit nanoseconds since 1970; a clock far outside that span
  // saturates there instead of overflowing, and the entries still come out.
  struct Case {
    // Signed 64-bit nanoseconds since 1970 reach from about 1677 to 2262, so both years lie
    // outside. Midnight UTC plus the local 5 h 30 min is still 1 June, as the expected text needs.
    chronos::Time start;
    const char* ts;
  } cases[] = {{chronos::Time::FromCivil({9999, 6, 1, 0, 0, 0, 0}), "\"ts\":\"9999-06-01T"},
               {chronos::Time::FromCivil({1, 6, 1, 0, 0, 0, 0}), "\"ts\":\"0001-06-01T"}};
  for (const Case& c : cases) {
    Fixture f(ProductionConfig(nullptr, Level::kInfo), c.start);
    for (int i = 0; i < 150; ++i) f.logger.Info("same");
    // A lower bound only: the first hundred must come out, and nothing is said here about the
    // fifty after them.
    ASSERT_GE(f.recorder->writes.size(), 100u);
    EXPECT_NE(f.recorder->writes[0].find(c.ts), std::string::npos) << f.recorder->writes[0];
  }
}

TEST(SamplingTest, CounterIsChosenByFnv1a) {
  // The empty text leaves the hash at its starting value.
  EXPECT_EQ(internal::Fnv1a32(""), 2166136261u);
  EXPECT_EQ(internal::Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(internal::Fnv1a32("foobar"), 0xbf9cf968u);
}

// A destination whose first write stops after 3 bytes with an error and whose later writes
// succeed.
class FailingOnce final : public ByteWriter {
 public:
  WriteResult Write(std::string_view data) override {
    // Recorded before the result is chosen, so failed attempts count as well and a retry would
    // show up.
    writes.emplace_back(data);
    if (writes.size() == 1) return {3, errors::New("no space left on device")};
    return {data.size(), {}};
  }
  std::vector<std::string> writes;
};

TEST(LevelTest, WordsReadBackAsTheirLevel) {
  // A value outside the named levels, so that a word that fails to parse compares unequal instead
  // of passing for a real level.
  const Level kNone = static_cast<Level>(100);
  // The words that JSON and console lines carry, and that LOG_LEVEL is given in.
  const struct {
    Level level;
    std::string_view lower, upper;
  } words[] = {
      {Level::kDebug, "debug", "DEBUG"},    {Level::kInfo, "info", "INFO"},
      {Level::kWarn, "warn", "WARN"},       {Level::kError, "error", "ERROR"},
      {Level::kDPanic, "dpanic", "DPANIC"}, {Level::kPanic, "panic", "PANIC"},
      {Level::kFatal, "fatal", "FATAL"},
  };
  for (const auto& w : words) {
    EXPECT_EQ(LevelWord(w.level), w.lower);
    EXPECT_EQ(LevelWordUpper(w.level), w.upper);
    EXPECT_EQ(LevelFromWord(w.lower).value_or(kNone), w.level) << w.lower;
    EXPECT_EQ(LevelFromWord(w.upper).value_or(kNone), w.level) << w.upper;
  }
  // Words must match exactly: mixed case, surrounding spaces and longer forms are refused, not
  // trimmed or guessed.
  for (std::string_view word : {"", "Info", " info", "warning", "dpanic "}) {
    EXPECT_FALSE(LevelFromWord(word).has_value()) << word;
  }
}

TEST(WriteFailureTest, ReportsOnceOnTheSameDestination) {
  auto out = std::make_shared<FailingOnce>();
  Config config = ProductionConfig(out, Level::kInfo);
  // The report below contains the full time, so the clock must be fixed.
  config.clock = [] { return kInstant; };
  Logger logger = New(config);
  logger.Info("lost");
  // One write for the lost entry and one for the report of its failure.
  ASSERT_EQ(out->writes.size(), 2u) << "no retry";
  EXPECT_EQ(out->writes[1],
            "2024-01-02 08:34:05.678901234 +0530 write error: no space left on device\n");
}

TEST(WriterTest, FdWriterTakesWholeBuffersAndNamesFailures) {
  FdWriter closed(-1, "/dev/stdout");
  WriteResult r = closed.Write("x");
  EXPECT_EQ(r.count, 0u);
  // The message names the text given to the constructor, although descriptor -1 was never opened
  // on it.
  EXPECT_EQ(r.error.Message(), "write /dev/stdout: bad file descriptor");
  DiscardWriter discard;
  // Reports the whole length as written, so that a caller sees a complete write.
  EXPECT_EQ(discard.Write("abc").count, 3u);
}

TEST(ConcurrencyTest, LinesFromManyThreadsStayWhole) {
  char path[] = "/tmp/log_lines_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // In append mode each write goes to the current end of the file. The descriptor from mkstemp
  // just creates the file and is not written to.
  int append = open(path, O_WRONLY | O_APPEND);
  Config config = ProductionConfig(std::make_shared<FdWriter>(append, "lines"), Level::kInfo);
  // The entries share one level and message, so sampling would drop most of the 4000.
  config.sampling = false;
  Logger logger = New(config).WithName("worker");
  constexpr int kThreads = 8, kEntries = 500;
  std::vector<std::thread> threads;
  const std::string filler(300, 'x');
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by copy because the loop goes on changing it; the rest is
    // captured by reference and lives until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEntries; ++i) logger.Info("entry", "thread", t, "i", i, "fill", filler);
    });
  }
  for (auto& th : threads) th.join();
  close(append);
  close(fd);
  std::ifstream in(path);
  std::string line;
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  while (std::getline(in, line)) {
    // Two lines mixed together would not parse, and the exception would fail the test.
    boost::json::value v = boost::json::parse(line);
    int t = static_cast<int>(v.at("thread").as_int64());
    // Threads may interleave in any order, so each has its own expected counter.
    EXPECT_EQ(v.at("i").as_int64(), next[t]++) << "in order within a thread";
    EXPECT_EQ(v.at("fill").as_string(), filler);
    ++lines;
  }
  unlink(path);
  // Catches whole lines that went missing at the end of a thread's run, which the order check
  // cannot see.
  EXPECT_EQ(lines, kThreads * kEntries);
}

}  // namespace
}  // namespace logging
