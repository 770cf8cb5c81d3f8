/*
 * Pins the exact bytes that the JSON writer and the YAML writer append. Most tests walk a table of
 * inputs with hand-written expected texts. Strings go through Quote and floats through
 * ExpectFloatForms, so one table covers several options or forms. Two checks go beyond literal
 * tables: string cases are padded to shift their position, and generated float bit patterns must
 * survive being written and parsed again. The code under test appends and never clears, so each
 * check starts from an empty buffer.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include "platform/json/yaml.h"

#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::string Quote(std::string_view text, json::EscapeOptions options = json::kStandardEscapes) {
  std::string out;
  json::AppendString(out, text, options);
  return out;
}

TEST(JsonStringTest, EscapesAsSpecified) {
  struct Case {
    // A view rather than a C string, because one input begins with a NUL byte and has to carry its
    // length.
    std::string_view in;
    const char* standard;
    const char* minimal;
  } cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string_view("\x00\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")",
       R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"<a>&", R"("\u003ca\u003e\u0026")", R"("<a>&")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"x\u2028y\u2029", R"("x\u2028y\u2029")", "\"x\u2028y\u2029\""},
      {"h\xc3\xa9 \xf0\x9f\x98\x80", "\"h\xc3\xa9 \xf0\x9f\x98\x80\"",
       "\"h\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Each byte that does not start a well-formed sequence is replaced on its own.
      {"a\xff"
       "b",
       R"("a\ufffdb")", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.standard) << c.in;
    EXPECT_EQ(Quote(c.in, json::kMinimalEscapes), c.minimal) << c.in;
  }
  // Plain text is passed over in words: every case must come out the same at every position
  // within a word and across word boundaries.
  for (const Case& c : cases) {
    // Compares two routes with each other, not with the table: Writer::String and Writer::Key must
    // give what AppendString gives under the standard escapes. The loop after this one ties
    // AppendString itself to the expected texts.
    for (size_t before = 0; before < 34; ++before) {
      for (size_t after : {0, 1, 7, 15, 16, 17}) {
        std::string in = std::string(before, 'a') + std::string(c.in) + std::string(after, 'z');
        // The writer takes its own way for text without escapes; it must agree.
        std::string written;
        json::Writer w(written);
        w.String(in);
        EXPECT_EQ(written, Quote(in)) << before << ' ' << after << ' ' << c.in;
        std::string keyed;
        json::Writer k(keyed);
        k.BeginObject();
        k.Key(in);
        // The first key in an object gets no comma, so the buffer holds just the brace, the quoted
        // key and the colon.
        EXPECT_EQ(keyed, '{' + Quote(in) + ':') << before << ' ' << after << ' ' << c.in;
      }
    }
    for (size_t before = 0; before < 17; ++before) {
      std::string pad_before(before, 'a'), pad_after(19 - before, 'z');
      std::string in = pad_before + std::string(c.in) + pad_after;
      // Strips the outer quotes from an expected text, so that the pads can be placed inside them.
      auto inner = [](std::string_view quoted) { return quoted.substr(1, quoted.size() - 2); };
      std::string standard = '"' + pad_before + std::string(inner(c.standard)) + pad_after + '"';
      std::string minimal = '"' + pad_before + std::string(inner(c.minimal)) + pad_after + '"';
      EXPECT_EQ(Quote(in), standard) << before << ' ' << c.in;
      EXPECT_EQ(Quote(in, json::kMinimalEscapes), minimal) << before << ' ' << c.in;
    }
  }
}

// A value and its text in the three forms; no plain form given where it is too long to list.
template <typename T>
struct FloatCase {
  T value;
  const char* standard;
  // Null skips the check of the plain form.
  const char* plain;
  const char* general;
};

// Taking the array by reference lets T and N be deduced from the table; T then selects the double
// or the float overload of AppendFloat.
template <typename T, size_t N>
void ExpectFloatForms(const FloatCase<T> (&cases)[N]) {
  for (const FloatCase<T>& c : cases) {
    std::string standard, plain, general;
    json::AppendFloat(standard, c.value, json::FloatForm::kStandard);
    json::AppendFloat(general, c.value, json::FloatForm::kGeneral);
    EXPECT_EQ(standard, c.standard) << c.value;
    EXPECT_EQ(general, c.general) << c.value;
    if (c.plain) {
      json::AppendFloat(plain, c.value, json::FloatForm::kPlain);
      EXPECT_EQ(plain, c.plain) << c.value;
    }
  }
}

TEST(JsonFloatTest, FormsMatchTheirReaders) {
  // Rows sit on both sides of each switch to exponent form. Standard keeps 1e20 and 1e-6 plain but
  // not 1e21 and 1e-7; general keeps 123456 (exponent 5) and 0.0001 (exponent -4) but not 1e6 and
  // 0.00001.
  const FloatCase<double> cases[] = {
      {0, "0", "0", "0"},
      {1.5, "1.5", "1.5", "1.5"},
      {-2, "-2", "-2", "-2"},
      {123456, "123456", "123456", "123456"},
      {1e6, "1000000", "1000000", "1e+06"},
      {1.7000000005e9, "1700000000.5", "1700000000.5", "1.7000000005e+09"},
      {1e21, "1e+21", "1000000000000000000000", "1e+21"},
      {1e20, "100000000000000000000", "100000000000000000000", "1e+20"},
      {1e-6, "0.000001", "0.000001", "1e-06"},
      {1e-7, "1e-7", "0.0000001", "1e-07"},
      {1.25e-10, "1.25e-10", "0.000000000125", "1.25e-10"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.00001", "0.00001", "1e-05"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {-1e300, "-1e+300", nullptr, "-1e+300"},
      // Beyond 2^53: the shortest digits, padded with zeros, not the exact integer.
      {12345678901234567890.0, "12345678901234567000", "12345678901234567000",
       "1.2345678901234567e+19"},
      {-0.0, "-0", "-0", "-0"},
  };
  ExpectFloatForms(cases);
}

// A float's digits are the shortest that read back as that float, not as the double it
// widens to, and large ones are padded with zeros rather than printed exactly.
TEST(JsonFloatTest, FloatsTakeTheirOwnShortestDigits) {
  // 123456789 has no exact float: neighbours there are 8 apart, so 123456792 is stored. The eight
  // digits 1.2345679 are enough to find it again, hence 123456790.
  const FloatCase<float> cases[] = {
      {0.1f, "0.1", "0.1", "0.1"},
      {123456789.0f, "123456790", "123456790", "1.2345679e+08"},
      {1e21f, "1e+21", "1000000000000000000000", "1e+21"},
      {3.4028235e38f, "3.4028235e+38", "340282350000000000000000000000000000000", "3.4028235e+38"},
      {1e-7f, "1e-7", "0.0000001", "1e-07"},
      {1.4e-45f, "1e-45", "0.000000000000000000000000000000000000000000001", "1e-45"},
      {-2.5f, "-2.5", "-2.5", "-2.5"},
      {-0.0f, "-0", "-0", "-0"},
  };
  ExpectFloatForms(cases);
  // Every form reads back as the same float, over bit patterns from the whole range.
  uint32_t bits = 1;
  for (int i = 0; i < 100000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and with this multiplier and increment no pattern
    // repeats within the loop. The fixed start makes a failure reproducible.
    bits = bits * 1664525u + 1013904223u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // Random bits also form infinities and NaNs, which AppendFloat does not accept.
    if (!std::isfinite(value)) continue;
    for (json::FloatForm form :
         {json::FloatForm::kStandard, json::FloatForm::kPlain, json::FloatForm::kGeneral}) {
      std::string text;
      json::AppendFloat(text, value, form);
      float back = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), back);
      // The parser must consume the whole text; stopping early would mean that the tail is not
      // part of a number.
      ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
      // Comparing bytes tells -0 from 0, which == would treat as equal.
      ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
  }
}

TEST(JsonWriterTest, PlacesSeparatorsAndFlagsNonFinite) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("a");
  w.Int(-1);
  w.Key("b");
  w.BeginArray();
  // The largest uint64_t, which would not fit the signed path of Int.
  w.Uint(18446744073709551615u);
  w.Bool(true);
  w.Null();
  // An empty object as the last item: opening it places the comma after null, and no comma may
  // appear between its own brackets.
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("c");
  w.Raw("{\"x\":1}");
  w.PlainKey("d");
  w.BeginArray();
  w.PlainString("2024-01-02T03:04:05Z");
  // An empty string is still a value, so it needs its quotes and the comma before it.
  w.PlainString("");
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(out, R"({"a":-1,"b":[18446744073709551615,true,null,{}],"c":{"x":1},)"
                 R"("d":["2024-01-02T03:04:05Z",""]})");
  EXPECT_TRUE(w.ok());

  std::string spaced;
  // With spacing on, PlainKey must count every extra blank in the size it computes up front: `,
  // "n": ` is 7 bytes, two for the separator, three for quotes and colon, one for the name and one
  // for the last blank.
  json::Writer s(spaced, {.escapes = json::kMinimalEscapes, .spaced = true});
  s.BeginObject();
  s.Key("k");
  s.String("<v>");
  s.PlainKey("n");
  // The output stays well-formed JSON, so ok() is the only sign that a value was lost.
  s.Double(std::numeric_limits<double>::infinity());
  s.EndObject();
  EXPECT_EQ(spaced, R"({"k": "<v>", "n": null})");
  EXPECT_FALSE(s.ok());
}

TEST(JsonWriterTest, SortedWriteOrdersKeysByBytesAtEveryDepth) {
  boost::json::value v = boost::json::parse(
      R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":null},"\u00e9":true,"A":"<&>","n":1e-7})");
  std::string out;
  json::Writer w(out);
  json::WriteSorted(w, v);
  EXPECT_EQ(out,
            "{\"A\":\"\\u003c\\u0026\\u003e\",\"a\":{\"B\":null,\"z\":[{\"x\":2,\"y\":1}]},"
            "\"b\":1,\"n\":1e-7,\"\xc3\xa9\":true}");
}

// Blocks nest by two columns, sequences under their key, a mapping in a sequence from the
// item's line; what would read as another type, or needs escapes, is quoted.
TEST(YamlTest, WritesBlocksAndQuotesWhatYamlWouldMisread) {
  std::string out;
  // Covers each way a child can follow its parent: a scalar or empty container on the same line, a
  // mapping that starts on its item's line ("- c: d", with "e" aligned under "c"), and a sequence
  // within a sequence, which leaves the dash alone on its line.
  json::AppendYaml(out, boost::json::parse(R"({"a":{"b":[1,{"c":"d","e":[]},[2,3]],"f":{}},)"
                                           R"("g":[{"h":{"i":null}}]})"));
  EXPECT_EQ(out,
            "a:\n  b:\n    - 1\n    - c: d\n      e: []\n    -\n      - 2\n      - 3\n"
            "  f: {}\ng:\n  - h:\n      i: null\n");

  // Inputs are JSON texts, so escapes in the raw literals are resolved by the JSON parser: the
  // pattern's doubled backslash is a single one by the time it is written. The string "1.5" is
  // quoted while the number 0.5 is not, and 1e21 gains ".0" before its exponent so that it still
  // reads as a floating-point number.
  const struct {
    std::string_view json;
    std::string_view yaml;
  } cases[] = {
      {R"("x-y.z/1_2")", "x-y.z/1_2"},
      {R"("yes")", "'yes'"},
      {R"("on")", "'on'"},
      {R"("Null")", "'Null'"},
      {R"("n")", "'n'"},
      {R"("1.5")", "'1.5'"},
      {R"("")", "''"},
      {R"("-x")", "'-x'"},
      {R"("a: b #c")", "'a: b #c'"},
      {R"("it's")", "'it''s'"},
      {R"("^\\d+$")", "'^\\d+$'"},
      {R"("two\nlines\u0007")", "\"two\\nlines\\a\""},
      {R"("\u00e9")", "\"\xc3\xa9\""},
      {"true", "true"},
      {"null", "null"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.5", "0.5"},
      {"3.0", "3.0"},
      {"1e21", "1.0e+21"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    // AppendYaml only appends, so the text of the previous case has to go first.
    out.clear();
    json::AppendYaml(out, boost::json::parse(c.json));
    EXPECT_EQ(out, std::string(c.yaml) + "\n") << c.json;
  }
}

}  // namespace
