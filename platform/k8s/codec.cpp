#include "platform/k8s/codec.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/k8s/record.h"

namespace k8s::codec {
namespace {

boost::json::parse_options ParseOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  return options;
}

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

// Of a repeated key, Boost's tree keeps one member, in the place of the first occurrence and
// with the value of the last; readers go by that tree. For each object of a document, in the
// order they open, and each of its members in order: whether it is the one kept, and its
// place among the members kept.
struct Census {
  struct Member {
    bool kept;
    uint32_t place;
  };
  std::vector<std::vector<Member>> objects;
};

class CensusTaker : public Events {
 public:
  explicit CensusTaker(Census& census) : census_(census) {}

  bool on_object_begin(error_code&) {
    open_.push_back({census_.objects.size(), {}});
    census_.objects.emplace_back();
    return true;
  }
  bool on_key_part(string_view s, size_t, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, size_t, error_code&) {
    part_.append(s.data(), s.size());
    open_.back().keys.push_back(std::move(part_));
    part_.clear();
    return true;
  }
  bool on_object_end(size_t, error_code&) {
    const Open& object = open_.back();
    struct Key {
      uint32_t place, last;
    };
    std::unordered_map<std::string_view, Key> keys;
    std::vector<Census::Member>& members = census_.objects[object.number];
    for (uint32_t i = 0; i < object.keys.size(); ++i) {
      auto [it, fresh] =
          keys.try_emplace(object.keys[i], Key{static_cast<uint32_t>(keys.size()), i});
      it->second.last = i;
      members.push_back({false, it->second.place});
    }
    for (const auto& [key, where] : keys) members[where.last].kept = true;
    open_.pop_back();
    return true;
  }

 private:
  struct Open {
    size_t number;
    std::vector<std::string> keys;
  };
  Census& census_;
  std::vector<Open> open_;
  std::string part_;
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
// and for the place of a syntax error.
class Document final : public Events, public Reading {
 public:
  Document(std::string_view text, Slot root, const Census* census)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        pos_(begin_),
        root_(root),
        census_(census) {
    frames_.reserve(16);
  }

  // The first error in the tree's order, and whether a key came twice in an object read.
  errors::Error TakeError() { return std::move(error_); }
  bool repeated() const { return repeated_; }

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
    size_t number;        // objects: the how-manieth to open, for the census
    size_t count;         // members or items begun
    size_t place;         // of the current member or item, in the tree's order
    uint64_t seen;        // records: a bit for each field read
    Slot slot;            // objects: where the current member's value goes, and its key
    std::string own_key;  // a key that nothing else holds (frames move as they grow)
    std::string* raw;     // a raw field's text, kept when the value closes
    const char* start;    // where the value opened
  };
  enum class Token : uint8_t { kNone, kOpen, kClose, kKey, kValue };

  static std::string_view KeyOf(const Frame& f) { return f.slot.reader ? f.slot.name : f.own_key; }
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
    f.place = f.count++;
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
    f.number = object ? objects_++ : 0;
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
    const size_t occurrence = f.count++;
    bool read = f.members != nullptr;
    f.place = occurrence;
    if (census_) {
      const Census::Member& member = census_->objects[f.number][occurrence];
      read = read && member.kept;
      f.place = member.place;
    }
    if (read) {
      f.members->next(f.target, key, f.slot, f.seen);
    } else {
      f.slot = {};
    }
    repeated_ = repeated_ || f.slot.repeated;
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
  const Census* census_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  size_t objects_ = 0;
  std::string part_;  // a key or string coming in pieces
  // The value being handed to a reader.
  bool opening_ = false;
  bool object_ = false;
  Scalar::Kind kind_ = Scalar::Kind::kNull;

  errors::Error error_;
  std::vector<size_t> error_places_;  // where error_ stands in the tree, with a census
  bool repeated_ = false;
};

void Document::Error(std::string_view message) {
  // Without a census the text's order is the tree's, and the first error is the one. With
  // one, a later error may stand before it in the tree.
  if (census_) {
    std::vector<size_t> places;
    places.reserve(depth_);
    for (size_t i = 0; i < depth_; ++i) places.push_back(frames_[i].place);
    if (error_ && !(places < error_places_)) return;
    error_places_ = std::move(places);
  } else if (error_) {
    return;
  }
  Path path;
  for (size_t i = 0; i < depth_; ++i) {
    const Frame& f = frames_[i];
    switch (f.members->step) {
      case Members::Step::kField:
        path.Field(KeyOf(f));
        break;
      case Members::Step::kKey:
        path.Key(KeyOf(f));
        break;
      case Members::Step::kIndex:
        path.Index(f.place);
        break;
    }
  }
  error_ = std::move(path).Error(message);
}

// "invalid JSON at byte N: reason", after the path of the member or item being read there: a
// member counts once its colon is read, an item once it begins (after its comma), and a
// string or scalar that reaches the place where the parser stopped is the token at fault, not
// read. A map's entry is named as a field, as syntax knows no records.
errors::Error Document::SyntaxError(size_t offset, const boost::system::error_code& ec) const {
  struct Level {
    bool object;
    bool in_value;  // inside a member's value or an item
    size_t index;
    std::string_view key;
  };
  std::vector<Level> levels;
  levels.reserve(depth_ + 4);
  for (size_t i = 0; i < depth_; ++i) {
    const Frame& f = frames_[i];
    levels.push_back({f.object, true, f.count > 0 ? f.count - 1 : 0, KeyOf(f)});
  }
  const char* const at = begin_ + offset;
  auto value_done = [&] {
    if (!levels.empty()) levels.back().in_value = false;
  };
  if (last_ == Token::kOpen) {
    levels.back().in_value = !levels.back().object;
  } else if (last_ == Token::kKey || last_ == Token::kClose ||
             (last_ == Token::kValue && pos_ != at)) {
    value_done();
  }
  // The parser may have read past the last token it reported further than a string's closing
  // quote, as it takes a cut-short UTF-8 sequence or \u escape whole. What lies there is taken
  // token by token, a string up to its first unescaped quote; a key that the parser did not
  // take has escapes it could not read, and stands as written.
  for (const char* p = pos_; p < at; ++p) {
    const char c = *p;
    if (IsBlank(c)) continue;
    if (c == '{' || c == '[') {
      levels.push_back({c == '{', c == '[', 0, {}});
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
      value_done();
    } else if (c == ',' || c == ':') {
      if (levels.empty()) continue;
      Level& top = levels.back();
      top.in_value = c == ':' || !top.object;
      if (c == ',') {
        ++top.index;
        if (top.object) top.key = {};
      }
    } else {
      const char* end = p + 1;
      if (c == '"') {
        while (end < at && *end != '"') end += *end == '\\' ? 2 : 1;
        ++end;
      } else {
        while (end < at && !IsBlank(*end) && *end != ',' && *end != '}' && *end != ']') ++end;
      }
      if (end >= at) break;
      if (c == '"' && !levels.empty() && levels.back().object && !levels.back().in_value) {
        levels.back().key = Text(p + 1, end - 1);
      } else {
        value_done();
      }
      p = end - 1;
    }
  }
  Path path;
  for (const Level& level : levels) {
    if (!level.in_value) break;
    level.object ? path.Field(level.key) : path.Index(level.index);
  }
  return std::move(path).Error("invalid JSON at byte " + std::to_string(offset) + ": " +
                               ec.message());
}

struct Outcome {
  errors::Error error;
  bool repeated = false;  // a key came twice in one object; never so for a syntax error
};

Outcome Read(std::string_view text, Slot root, const Census* census) {
  boost::json::basic_parser<Document> parser(ParseOptions(), text, root, census);
  boost::system::error_code ec;
  const size_t read = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && read < text.size()) ec = boost::json::error::extra_data;
  Document& document = parser.handler();
  if (ec) return {document.SyntaxError(read, ec), false};
  return {document.TakeError(), document.repeated()};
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

errors::Error ReadDocument(std::string_view text, const Reader& reader, void* out,
                           void (*clear)(void* out)) {
  const Slot root{&reader, out, {}, false};
  Outcome first = Read(text, root, nullptr);
  // Read front to back, a repeated key is read afresh, which leaves the value the tree
  // holds; but an error may then stand in an occurrence that the tree drops, or before
  // another in the tree's order. Such a document is read again in that order.
  if (!first.error || !first.repeated) return std::move(first.error);
  Census census;
  boost::json::basic_parser<CensusTaker> taker(ParseOptions(), census);
  boost::system::error_code ec;
  taker.write_some(false, text.data(), text.size(), ec);
  clear(out);
  return Read(text, root, &census).error;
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
