// Helpers for the tests of this package and of the packages built on it: fixed random sources,
// scratch files and the openssl command. Not installed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pki/random.h"

namespace pki::testutil {

// Always fails with the given text.
class FailingRandom : public RandomSource {
 public:
  explicit FailingRandom(std::string text) : err_(errors::New(std::move(text))) {}
  errors::Error Read(std::span<uint8_t>) override {
    ++calls;
    return err_;
  }
  errors::Error err_;
  int calls = 0;
};

// Stuck: every read gets the same octet throughout.
class RepeatingRandom : public RandomSource {
 public:
  explicit RepeatingRandom(char octet) : octet_(static_cast<uint8_t>(octet)) {}
  errors::Error Read(std::span<uint8_t> out) override {
    ++calls;
    for (auto& o : out) o = octet_;
    return {};
  }
  int calls = 0;

 private:
  uint8_t octet_;
};

// Hands out the given octets in order, then fails.
class ScriptedRandom : public RandomSource {
 public:
  explicit ScriptedRandom(std::string bytes) : bytes_(std::move(bytes)) {}
  errors::Error Read(std::span<uint8_t> out) override {
    reads.push_back(out.size());
    if (bytes_.size() - pos_ < out.size()) return errors::New("script exhausted");
    for (auto& o : out) o = static_cast<uint8_t>(bytes_[pos_++]);
    return {};
  }
  std::vector<size_t> reads;

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A scratch directory removed with the object.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pki_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Runs `openssl <args>` quietly; true on exit status 0.
inline bool OpenSsl(const std::string& args) {
  return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace pki::testutil
