/*
 * Encodes one key and value in two independent ways, so that their texts can be compared.
 * ReferencePair takes the plain route: it picks writer options by encoding, sends errors to a
 * function that may write several keys, and gives every other kind to one switch. EncodePair runs
 * the same input through AppendPair, the encoder that works on the reusable Buffers. A change to
 * the form of a value has to be made on both sides, or their results part.
 */
#include <cmath>
#include <span>
#include <string>

#include "platform/json/json.h"
#include "platform/log/internal.h"
#include "platform/log/line_internal.h"
#include "platform/log/values_internal.h"

namespace logging::internal {
namespace {

constexpr json::WriterOptions kJsonLine{json::kMinimalEscapes, json::FloatForm::kPlain, false};
constexpr json::WriterOptions kConsolePairs{json::kMinimalEscapes, json::FloatForm::kPlain, true};
// The same options as kReflected in values.cpp, and used for console pairs too, so a value's own
// JSON form does not vary with the encoding.
constexpr json::WriterOptions kReflected{{false, true}, json::FloatForm::kStandard, false};

// Returns true once it has written the value as a string; on false nothing is written and the
// caller still owes the number.
bool WriteNonFinite(json::Writer& w, double value) {
  if (std::isnan(value)) {
    w.String("NaN");
  } else if (std::isinf(value)) {
    w.String(value > 0 ? "+Inf" : "-Inf");
  } else {
    return false;
  }
  return true;
}

void WriteDouble(json::Writer& w, double value) {
  if (!WriteNonFinite(w, value)) w.Double(value);
}

void WriteNamespaceAndName(json::Writer& w, std::string_view name_space, std::string_view name) {
  if (!name_space.empty()) {
    w.Key("namespace");
    w.String(name_space);
  }
  w.Key("name");
  w.String(name);
}

// A second writer with its own options appends to w's buffer, so the text lands right after the
// key. The Raw call on w comes before anything goes into that buffer directly, as in the float and
// time cases below.
void WriteReflected(json::Writer& w, const Value& v) {
  w.Raw("");
  json::Writer reflected(w.buffer(), kReflected);
  v.WriteJson(reflected);
}

// Writes one key or two: a JSON error with causes gives "error":"m","errorCauses":[{"error":"c"}].
// Causes rule out the "Verbose" key at that level, but each cause may bring its own.
void WriteErrorPair(json::Writer& w, bool console, std::string_view key,
                    const errors::Error& error) {
  w.Key(key);
  if (!error) {
    w.Null();
    return;
  }
  std::string message = error.Message();
  w.String(message);
  if (console) return;
  std::span<const errors::Error> causes = error.Causes();
  if (!causes.empty()) {
    w.Key(std::string(key) + "Causes");
    w.BeginArray();
    for (const errors::Error& cause : causes) {
      // Empty causes are skipped, so a list of nothing else leaves an empty array.
      if (!cause) continue;
      w.BeginObject();
      WriteErrorPair(w, console, "error", cause);
      w.EndObject();
    }
    w.EndArray();
    return;
  }
  std::string detailed;
  error.Node()->AppendDetailed(detailed);
  if (detailed != message) {
    w.Key(std::string(key) + "Verbose");
    w.String(detailed);
  }
}

void WriteValue(json::Writer& w, bool console, const Value& v, bool call) {
  switch (v.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kError:  // a pair of its own, see WriteErrorPair
      w.Null();
      return;
    case Value::Kind::kString:
      w.String(v.AsString());
      return;
    case Value::Kind::kBool:
      w.Bool(v.AsBool());
      return;
    case Value::Kind::kInt:
      w.Int(v.AsInt());
      return;
    case Value::Kind::kUint:
      w.Uint(v.AsUint());
      return;
    case Value::Kind::kDouble:
      WriteDouble(w, v.AsDouble());
      return;
    case Value::Kind::kFloat32: {
      // Narrowed back first, so the digits are the shortest for a float: 0.1f gives 0.1, where its
      // double would give 0.10000000149011612.
      const float value = static_cast<float>(v.AsDouble());
      if (WriteNonFinite(w, value)) return;
      w.Raw("");
      json::AppendFloat(w.buffer(), value, w.options().floats);
      return;
    }
    case Value::Kind::kDuration:
      WriteDouble(w, static_cast<double>(v.AsDuration().count()) / 1e9);
      return;
    case Value::Kind::kTime:
      if (console) {
        WriteDouble(w, v.AsTime().UnixSecondsDouble());
      } else {
        w.Raw("\"");
        v.AsTime().AppendISO8601Millis(w.buffer());
        w.buffer() += '"';
      }
      return;
    case Value::Kind::kBytes: {
      // Six bits at a time, the plainest way.
      static constexpr char kAlphabet[] =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      std::span<const uint8_t> data = v.AsBytes();
      std::string text;
      // `bits` counts the low bits of `held` not yet written; older ones stay above them and are
      // masked off by 63.
      size_t bits = 0, held = 0;
      for (uint8_t byte : data) {
        held = (held << 8) | byte;
        bits += 8;
        while (bits >= 6) {
          bits -= 6;
          text += kAlphabet[(held >> bits) & 63];
        }
      }
      // Zero bits fill up the last digit. The single byte 0xFF gives '/' in the loop with 2 bits
      // left, then 48, 'w', and the padding makes "/w==".
      if (bits > 0) text += kAlphabet[(held << (6 - bits)) & 63];
      while (text.size() % 4 != 0) text += '=';
      w.String(text);
      return;
    }
    case Value::Kind::kText:
      w.String(v.TextForm());
      return;
    case Value::Kind::kObject: {
      if (!call) {
        WriteReflected(w, v);
        return;
      }
      ObjectRef ref = v.AsObjectRef();
      w.BeginObject();
      // Without a version the kind is dropped as well, leaving just the names.
      if (!ref.version.empty()) {
        w.Key("apiVersion");
        w.String(ref.group.empty() ? std::string(ref.version)
                                   : std::string(ref.group) + "/" + std::string(ref.version));
        w.Key("kind");
        w.String(ref.kind);
      }
      WriteNamespaceAndName(w, ref.name_space, ref.name);
      w.EndObject();
      return;
    }
    case Value::Kind::kNamespacedName: {
      const NamespacedName& nn = v.AsNamespacedName();
      if (!call) {
        // An empty namespace keeps the slash here: "/name".
        w.String(nn.name_space + "/" + nn.name);
        return;
      }
      w.BeginObject();
      WriteNamespaceAndName(w, nn.name_space, nn.name);
      w.EndObject();
      return;
    }
    case Value::Kind::kJson:
      WriteReflected(w, v);
      return;
  }
}

}  // namespace

std::string ReferencePair(Encoding encoding, std::string_view key, const Value& v, bool call) {
  const bool console = encoding == Encoding::kConsole;
  std::string out;
  // No object is opened around the pair, so the result is a bare "key":value without braces.
  json::Writer w(out, console ? kConsolePairs : kJsonLine);
  if (v.kind() == Value::Kind::kError) {
    WriteErrorPair(w, console, key, v.AsError());
  } else {
    w.Key(key);
    WriteValue(w, console, v, call);
  }
  return out;
}

std::string EncodePair(Encoding encoding, std::string_view key, const Value& v, bool call) {
  Buffers b;
  AppendPair(b, {}, encoding == Encoding::kConsole, key, v, call);
  // Copied out, as the view points into buffers that end with this call.
  return std::string(b.line.View());
}

}  // namespace logging::internal
