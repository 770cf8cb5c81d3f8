#include "platform/k8s/codec.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/k8s/record.h"

namespace k8s::codec {
namespace {

// The place of a value in a document, as errors name it:
// "spec.classicFullStack.tolerations[0].tolerationSeconds", "metadata.labels[app]".
class Path {
 public:
  void Field(std::string_view name) {
    if (!text_.empty()) text_ += '.';
    text_ += name;
  }
  void Index(size_t index) {
    text_ += '[';
    text_ += std::to_string(index);
    text_ += ']';
  }
  void Key(std::string_view key) {
    text_ += '[';
    text_ += key;
    text_ += ']';
  }
  // "path: message", or the message alone at the root.
  errors::Error Error(std::string_view message) && {
    if (text_.empty()) return errors::New(std::string(message));
    text_.append(": ").append(message);
    return errors::New(std::move(text_));
  }

 private:
  std::string text_;
};

// Every event of Boost's parser that a handler here does not need; the limits are those of
// Boost's own tree.
struct Events {
  static constexpr size_t max_object_size = boost::json::object::max_size();
  static constexpr size_t max_array_size = boost::json::array::max_size();
  static constexpr size_t max_key_size = boost::json::string::max_size();
  static constexpr size_t max_string_size = boost::json::string::max_size();
  using string_view = boost::json::string_view;
  using error_code = boost::system::error_code;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(size_t, error_code&) { return true; }
  bool on_key_part(string_view, size_t, error_code&) { return true; }
  bool on_key(string_view, size_t, error_code&) { return true; }
  bool on_string_part(string_view, size_t, error_code&) { return true; }
  bool on_string(string_view, size_t, error_code&) { return true; }
  // The whole text goes to the parser at once, so a number comes in one piece, as a view
  // into the text.
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(int64_t, string_view, error_code&) { return true; }
  bool on_uint64(uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

std::string_view KindName(Scalar::Kind kind) {
  switch (kind) {
    case Scalar::Kind::kNull:
      return "null";
    case Scalar::Kind::kBool:
      return "boolean";
    case Scalar::Kind::kString:
      return "string";
    case Scalar::Kind::kInt64:
    case Scalar::Kind::kUint64:
    case Scalar::Kind::kDouble:
      return "number";
  }
  return "value";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One read of a document: Boost's parser calls it for each token, and it hands each value to
// the reader of its slot. Where each token ends in the text is followed along, for raw fields
// and for the place of a syntax error; the open objects and arrays, with the key or index of
// the member or item being read in each, are the path of any error.
class Document final : public Events, public Reading {
 public:
  Document(std::string_view text, Slot root)
      : begin_(text.data()), end_(text.data() + text.size()), pos_(begin_), root_(root) {
    frames_.reserve(16);
  }

  // The first error in the text.
  errors::Error TakeError() { return std::move(error_); }

  // When the parser has stopped at byte `offset`.
  errors::Error SyntaxError(size_t offset, const boost::system::error_code& ec) const;

  // Parser events.
  bool on_object_begin(error_code&) {
    Open(true);
    return true;
  }
  bool on_array_begin(error_code&) {
    Open(false);
    return true;
  }
  bool on_object_end(size_t, error_code&) {
    Close();
    return true;
  }
  bool on_array_end(size_t, error_code&) {
    Close();
    return true;
  }
  bool on_key_part(string_view s, size_t, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, size_t, error_code&) {
    StringEnds(s);
    Key(Whole(s));
    part_.clear();
    return true;
  }
  bool on_string_part(string_view s, size_t, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, size_t, error_code&) {
    StringEnds(s);
    Value({Scalar::Kind::kString, false, 0, 0, Whole(s)});
    part_.clear();
    return true;
  }
  bool on_int64(int64_t i, string_view s, error_code&) {
    NumberEnds(s);
    Value({Scalar::Kind::kInt64, false, i, 0, {s.data(), s.size()}});
    return true;
  }
  bool on_uint64(uint64_t u, string_view s, error_code&) {
    NumberEnds(s);
    Value({Scalar::Kind::kUint64, false, 0, u, {s.data(), s.size()}});
    return true;
  }
  bool on_double(double, string_view s, error_code&) {
    NumberEnds(s);
    Value({Scalar::Kind::kDouble, false, 0, 0, {s.data(), s.size()}});
    return true;
  }
  bool on_bool(bool b, error_code&) {
    LiteralEnds(b ? 4 : 5);
    Value({Scalar::Kind::kBool, b, 0, 0, {}});
    return true;
  }
  bool on_null(error_code&) {
    LiteralEnds(4);
    Value({Scalar::Kind::kNull, false, 0, 0, {}});
    return true;
  }

  // What readers ask.
  void Error(std::string_view message) override;
  void Mismatch(std::string_view what) override {
    std::string message = "expected ";
    message.append(what).append(", got ");
    message.append(opening_ ? (object_ ? "object" : "array") : KindName(kind_));
    Error(message);
  }
  void Raw(std::string& out) override {
    out.clear();
    json::AppendCompact(out, Text(NextToken(prev_), pos_), json::kStandardEscapes);
  }

 private:
  // An open object or array. Open sets what a frame holds; nothing is zeroed before.
  struct Frame {
    Frame() {}
    const Members* members;  // none when passed over
    void* target;
    bool object;
    size_t count;         // arrays: items begun
    uint64_t seen;        // records: a bit for each field read
    Slot slot;            // objects: where the current member's value goes, and its key
    std::string own_key;  // a key that nothing else holds (frames move as they grow)
    std::string* raw;     // a raw field's text, kept when the value closes
    const char* start;    // where the value opened
  };
  enum class Token : uint8_t { kNone, kOpen, kClose, kKey, kValue };

  static std::string_view KeyOf(const Frame& f) { return f.slot.reader ? f.slot.name : f.own_key; }
  Path PathThrough(size_t depth, bool syntax) const;
  static std::string_view Text(const char* from, const char* to) {
    return {from, static_cast<size_t>(to - from)};
  }
  bool InText(const char* p) const {
    return std::less_equal<const char*>()(begin_, p) && std::less<const char*>()(p, end_);
  }
  // Where the token after `p`, the end of another, starts: past blanks and a comma or colon,
  // which the parser has read, as it has the token.
  static const char* NextToken(const char* p) {
    while (IsBlank(*p) || *p == ',' || *p == ':') ++p;
    return p;
  }
  void LiteralEnds(size_t length) {
    prev_ = pos_;
    pos_ = NextToken(pos_) + length;
  }
  // A number comes as a view into the text.
  void NumberEnds(string_view s) {
    prev_ = pos_;
    pos_ = s.data() + s.size();
  }
  // So does a string without escapes; one with escapes is unescaped elsewhere, and its end is
  // found past them.
  void StringEnds(string_view s) {
    prev_ = pos_;
    if (InText(s.data())) {
      pos_ = s.data() + s.size() + 1;
      return;
    }
    const char* p = NextToken(pos_) + 1;
    while (*p != '"') p += *p == '\\' ? 2 : 1;
    pos_ = p + 1;
  }
  std::string_view Whole(string_view last) {
    if (part_.empty()) return {last.data(), last.size()};
    part_.append(last.data(), last.size());
    return part_;
  }

  // Where the value that starts now goes.
  const Slot& NextSlot() {
    if (depth_ == 0) return root_;
    Frame& f = frames_[depth_ - 1];
    if (f.object) return f.slot;
    ++f.count;
    if (f.members) f.members->next(f.target, {}, f.slot, f.seen);
    return f.slot;
  }

  void Open(bool object) {
    token_ = NextToken(pos_);
    pos_ = token_ + 1;
    last_ = Token::kOpen;
    const Slot& slot = NextSlot();
    Opened opened{nullptr, nullptr};
    opening_ = true;
    object_ = object;
    if (slot.reader)
      opened = (object ? slot.reader->object : slot.reader->array)(slot.target, *this);
    opening_ = false;
    // A value of the wrong type, or one that nothing reads, is passed over; so is one kept as
    // text, until it closes.
    const bool raw = opened.members == &kRawText;
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.members = raw ? nullptr : opened.members;
    f.target = opened.container;
    f.object = object;
    f.count = 0;
    f.seen = 0;
    f.slot = {};
    f.raw = raw ? static_cast<std::string*>(opened.container) : nullptr;
    f.start = token_;
  }

  void Close() {
    token_ = NextToken(pos_);
    pos_ = token_ + 1;
    last_ = Token::kClose;
    const Frame& f = frames_[--depth_];
    if (f.raw) {
      f.raw->clear();
      json::AppendCompact(*f.raw, Text(f.start, pos_), json::kStandardEscapes);
    }
  }

  void Key(std::string_view key) {
    last_ = Token::kKey;
    Frame& f = frames_[depth_ - 1];
    if (f.members) {
      f.members->next(f.target, key, f.slot, f.seen);
    } else {
      f.slot = {};
    }
    if (!f.slot.reader) f.own_key.assign(key);
  }

  void Value(const Scalar& v) {
    last_ = Token::kValue;
    const Slot& slot = NextSlot();
    kind_ = v.kind;
    if (slot.reader) slot.reader->scalar(slot.target, v, *this);
  }

  const char* const begin_;
  const char* const end_;
  const char* pos_;              // the end of the last token
  const char* prev_ = nullptr;   // the end of the one before
  const char* token_ = nullptr;  // the start of the last object or array token
  Token last_ = Token::kNone;
  Slot root_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::string part_;  // a key or string coming in pieces
  // The value being handed to a reader.
  bool opening_ = false;
  bool object_ = false;
  Scalar::Kind kind_ = Scalar::Kind::kNull;

  errors::Error error_;
};

// The path through the first `depth` open values, each at its member or item. Syntax knows no
// records, so a syntax error names a map's entry as a field.
Path Document::PathThrough(size_t depth, bool syntax) const {
  Path path;
  for (size_t i = 0; i < depth; ++i) {
    const Frame& f = frames_[i];
    Members::Step step = f.object ? Members::Step::kField : Members::Step::kIndex;
    if (!syntax) step = f.members->step;
    switch (step) {
      case Members::Step::kField:
        path.Field(KeyOf(f));
        break;
      case Members::Step::kKey:
        path.Key(KeyOf(f));
        break;
      case Members::Step::kIndex:
        path.Index(f.count - 1);
        break;
    }
  }
  return path;
}

// The first error in the text is the one kept. A repeated key's earlier occurrence is read as
// the others are, so an error there counts too.
void Document::Error(std::string_view message) {
  if (!error_) error_ = PathThrough(depth_, false).Error(message);
}

// "invalid JSON at byte N: reason", after the path of the member or item that the parser was
// in: a member counts from its key on and an item from its first token, until its value ends.
// A string or scalar that ends where the parser stopped is the token at fault ("1x"), so its
// member or item is named.
errors::Error Document::SyntaxError(size_t offset, const boost::system::error_code& ec) const {
  size_t depth = depth_;
  if (depth > 0 && last_ != Token::kKey && !(last_ == Token::kValue && pos_ == begin_ + offset)) {
    --depth;
  }
  return PathThrough(depth, true)
      .Error("invalid JSON at byte " + std::to_string(offset) + ": " + ec.message());
}

constexpr std::string_view kAString = "a string", kABoolean = "a boolean", kANumber = "a number",
                           kATime = "a time as a string";

// An integer within T's range; fractions and exponent forms are no integers.
template <typename T>
void ReadInteger(void* target, const Scalar& v, Reading& r, std::string_view type_name) {
  T& out = *static_cast<T*>(target);
  constexpr int64_t kMin = std::numeric_limits<T>::min();
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  switch (v.kind) {
    case Scalar::Kind::kNull:
      return;
    case Scalar::Kind::kInt64:
      if (v.int64 >= kMin && (v.int64 < 0 || static_cast<uint64_t>(v.int64) <= kMax)) {
        out = static_cast<T>(v.int64);
        return;
      }
      break;
    case Scalar::Kind::kUint64:
      if (v.uint64 <= kMax) {
        out = static_cast<T>(v.uint64);
        return;
      }
      break;
    case Scalar::Kind::kDouble:
      r.Error("number " + std::string(v.text) + " is not an integer");
      return;
    default:
      r.Mismatch(kANumber);
      return;
  }
  r.Error("number " + std::string(v.text) + " is out of range for " + std::string(type_name));
}

// An RFC 3339 text whose UTC year stays within four digits.
std::expected<chronos::Time, errors::Error> ParseTime(std::string_view text) {
  auto parsed = chronos::Time::ParseRFC3339(text);
  if (!parsed) return parsed;
  if (!parsed->InFourDigitYears()) {
    return std::unexpected(errors::New("time " + std::string(text) +
                                       " is out of range: its UTC year must be within 1 to 9999"));
  }
  return parsed;
}

void ReadString(void* target, const Scalar& v, Reading& r) {
  if (v.kind == Scalar::Kind::kString) {
    bytes::AssignText(*static_cast<std::string*>(target), v.text);
  } else if (v.kind != Scalar::Kind::kNull) {
    r.Mismatch(kAString);
  }
}

void ReadBool(void* target, const Scalar& v, Reading& r) {
  if (v.kind == Scalar::Kind::kBool) {
    *static_cast<bool*>(target) = v.boolean;
  } else if (v.kind != Scalar::Kind::kNull) {
    r.Mismatch(kABoolean);
  }
}

void ReadTime(void* target, const Scalar& v, Reading& r) {
  auto& out = *static_cast<chronos::Time*>(target);
  if (v.kind == Scalar::Kind::kNull) {
    out = chronos::Time();
  } else if (v.kind != Scalar::Kind::kString) {
    r.Mismatch(kATime);
  } else if (auto parsed = ParseTime(v.text)) {
    out = *parsed;
  } else {
    r.Error(parsed.error().Message());
  }
}

}  // namespace

errors::Error ReadDocument(std::string_view text, const Reader& reader, void* out) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<Document> parser(options, text, Slot{&reader, out, {}});
  boost::system::error_code ec;
  const size_t read = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && read < text.size()) ec = boost::json::error::extra_data;
  if (ec) return parser.handler().SyntaxError(read, ec);
  return parser.handler().TakeError();
}

const Members kRawText{nullptr, Members::Step::kField};

const Reader kStringReader{&ReadString, &Refuse<kAString>, &Refuse<kAString>};
const Reader kBoolReader{&ReadBool, &Refuse<kABoolean>, &Refuse<kABoolean>};
const Reader kInt64Reader{[](void* t, const Scalar& v, Reading& r) {
                            ReadInteger<int64_t>(t, v, r, "a signed 64-bit integer");
                          },
                          &Refuse<kANumber>, &Refuse<kANumber>};
const Reader kInt32Reader{[](void* t, const Scalar& v, Reading& r) {
                            ReadInteger<int32_t>(t, v, r, "a signed 32-bit integer");
                          },
                          &Refuse<kANumber>, &Refuse<kANumber>};
const Reader kUint32Reader{[](void* t, const Scalar& v, Reading& r) {
                             ReadInteger<uint32_t>(t, v, r, "an unsigned 32-bit integer");
                           },
                           &Refuse<kANumber>, &Refuse<kANumber>};
const Reader kUint16Reader{[](void* t, const Scalar& v, Reading& r) {
                             ReadInteger<uint16_t>(t, v, r, "an unsigned 16-bit integer");
                           },
                           &Refuse<kANumber>, &Refuse<kANumber>};
const Reader kTimeReader{&ReadTime, &Refuse<kATime>, &Refuse<kATime>};

[[gnu::cold]] void BeginSchema(json::Writer& w, std::string_view type, bool nullable) {
  w.BeginObject();
  w.PlainKey("type");
  w.PlainString(type);
  if (nullable) {
    w.PlainKey("nullable");
    w.Bool(true);
  }
}

namespace {

// An integer of a format, bounded where the reader's range is narrower than the format's.
[[gnu::cold]] void WriteIntegerSchema(json::Writer& w, std::string_view format, bool nullable,
                                      std::optional<uint64_t> maximum = std::nullopt) {
  BeginSchema(w, "integer", nullable);
  w.PlainKey("format");
  w.PlainString(format);
  if (maximum) {
    w.PlainKey("minimum");
    w.Int(0);
    w.PlainKey("maximum");
    w.Uint(*maximum);
  }
  w.EndObject();
}

}  // namespace

[[gnu::cold]] void WriteSchema(json::Writer& w, const std::string*, bool nullable) {
  BeginSchema(w, "string", nullable);
  w.EndObject();
}
[[gnu::cold]] void WriteSchema(json::Writer& w, const bool*, bool nullable) {
  BeginSchema(w, "boolean", nullable);
  w.EndObject();
}
[[gnu::cold]] void WriteSchema(json::Writer& w, const int64_t*, bool nullable) {
  WriteIntegerSchema(w, "int64", nullable);
}
[[gnu::cold]] void WriteSchema(json::Writer& w, const int32_t*, bool nullable) {
  WriteIntegerSchema(w, "int32", nullable);
}
[[gnu::cold]] void WriteSchema(json::Writer& w, const uint32_t*, bool nullable) {
  WriteIntegerSchema(w, "int64", nullable, std::numeric_limits<uint32_t>::max());
}
[[gnu::cold]] void WriteSchema(json::Writer& w, const uint16_t*, bool nullable) {
  WriteIntegerSchema(w, "int32", nullable, std::numeric_limits<uint16_t>::max());
}
[[gnu::cold]] void WriteSchema(json::Writer& w, const chronos::Time*, bool) {
  BeginSchema(w, "string", true);
  w.PlainKey("format");
  w.PlainString("date-time");
  w.EndObject();
}

void Write(json::Writer& w, const std::string& value) { w.String(value); }
void Write(json::Writer& w, bool value) { w.Bool(value); }
void Write(json::Writer& w, int64_t value) { w.Int(value); }
void Write(json::Writer& w, int32_t value) { w.Int(value); }
void Write(json::Writer& w, uint32_t value) { w.Uint(value); }
void Write(json::Writer& w, uint16_t value) { w.Uint(value); }

void Write(json::Writer& w, const chronos::Time& value) {
  if (value.IsZero()) {
    w.Null();
    return;
  }
  // Digits, signs, "-", ":", "T" and "Z" only: nothing to escape.
  w.PlainString(value.UTC().FormatRFC3339());
}

}  // namespace k8s::codec
