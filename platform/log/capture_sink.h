// A sink for tests that keeps every entry handed to a logger handle, with its pairs turned
// into comparable values, so that a test can check the exact messages and pairs code logs.
// RecordingWriter (recording_writer.h) is its counterpart behind the core: encoded lines.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/log/logger.h"
#include "platform/time/time.h"

namespace logging::testutil {

// Only strings and errors fill text and only times fill time. Every other kind leaves both at
// their defaults, so the integers 1 and 2 are captured alike.
struct CapturedValue {
  logging::Value::Kind kind = logging::Value::Kind::kNull;
  std::string text;    // strings, and the message of errors
  chronos::Time time;  // time values, with their offset
};

struct CapturedPair {
  std::string key;
  CapturedValue value;
};

struct CapturedEntry {
  bool is_error = false;
  int verbosity = 0;
  std::string message;
  std::vector<CapturedPair> pairs;
};

class CaptureSink : public logging::Sink {
 public:
  // The default argument is evaluated per call, so each sink built without a list gets its own.
  // Pass a list to share it or to read it after the sink is gone; it must not be null, as every
  // method but Enabled, WithName and WithValues dereferences it.
  explicit CaptureSink(std::shared_ptr<std::vector<CapturedEntry>> entries =
                           std::make_shared<std::vector<CapturedEntry>>())
      : entries_(std::move(entries)) {}

  bool Enabled(int) const override { return true; }
  void Info(int verbosity, std::string_view message,
            std::span<const logging::Value> pairs) override {
    // Message and pairs are copied into owned strings, since the views need only live as long as
    // the call.
    entries_->push_back({false, verbosity, std::string(message), Convert(pairs)});
  }
  void Error(const errors::Error& error, std::string_view message,
             std::span<const logging::Value> pairs) override {
    CapturedEntry entry{true, 0, std::string(message), Convert(pairs)};
    // The error goes in front of the call's pairs, whereas the encoded lines put it after them.
    entry.pairs.insert(entry.pairs.begin(),
                       {"error", {logging::Value::Kind::kError, error.Message(), {}}});
    entries_->push_back(std::move(entry));
  }
  // The name is not recorded. The derived sink appends to the same list, so entries of parent and
  // child stand in one sequence.
  std::shared_ptr<logging::Sink> WithName(std::string_view) const override {
    return std::make_shared<CaptureSink>(entries_);
  }
  // Fixed pairs are not recorded either; entries hold just the pairs of their own call.
  std::shared_ptr<logging::Sink> WithValues(std::span<const logging::Value>) const override {
    return std::make_shared<CaptureSink>(entries_);
  }

  const std::vector<CapturedEntry>& entries() const { return *entries_; }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const CapturedEntry& e : *entries_) out.push_back(e.message);
    return out;
  }
  // Empties the list for every sink that shares it.
  void Clear() { entries_->clear(); }

 private:
  static std::vector<CapturedPair> Convert(std::span<const logging::Value> pairs) {
    std::vector<CapturedPair> out;
    // Testing i + 1 drops a trailing key without a value: five values give two pairs. Keys are
    // read as strings without a check of their kind.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      CapturedPair pair;
      pair.key = std::string(pairs[i].AsString());
      const logging::Value& v = pairs[i + 1];
      pair.value.kind = v.kind();
      switch (v.kind()) {
        case logging::Value::Kind::kString:
          pair.value.text = std::string(v.AsString());
          break;
        case logging::Value::Kind::kError:
          pair.value.text = v.AsError().Message();
          break;
        case logging::Value::Kind::kTime:
          pair.value.time = v.AsTime();
          break;
        default:
          break;
      }
      out.push_back(std::move(pair));
    }
    return out;
  }

  std::shared_ptr<std::vector<CapturedEntry>> entries_;
};

}  // namespace logging::testutil
