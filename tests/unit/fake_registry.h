#pragma once
// An in-memory registry root: keys by name (ignoring ASCII case, as the registry does),
// values with their kind, every change recorded, and a failure that can be armed for one
// operation so that callers' error paths can be reached.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/registry.h"

namespace TalvoCli::Testing {

struct FakeValue {
  enum Kind { Text, ExpandText, Number, Binary } kind = Text;
  std::string text;
  std::uint32_t number = 0;
  bool operator==(const FakeValue&) const = default;
};

class FakeRegistry : public Platform::RegistryRoot {
 public:
  using Values = std::map<std::string, FakeValue>;

  explicit FakeRegistry(std::string name = std::string(Platform::CurrentUserHiveName)) : name_(std::move(name)) {}

  /// Every change in order: "set <key>\<name>", "delete <key>\<name>", "create <key>",
  /// "delete-tree <key>".
  std::vector<std::string> changes;
  /// When set, every change is also appended here, to be ordered with another fake's.
  std::shared_ptr<std::vector<std::string>> journal;
  /// Keys currently open (each must be closed again).
  int open = 0;
  /// The next operation whose change record starts with this text throws: once, then
  /// `failAgain` more times, or every time while `failSticky`.
  std::string failOn;
  int failAgain = 0;
  bool failSticky = false;

  std::map<std::string, Values>& Keys() { return keys_; }
  const FakeValue* Value(const std::string& key, const std::string& name) {
    auto k = keys_.find(Lower(key));
    if (k == keys_.end()) return nullptr;
    auto v = k->second.find(Lower(name));
    return v == k->second.end() ? nullptr : &v->second;
  }
  void Put(const std::string& key, const std::string& name, FakeValue value) {
    keys_[Lower(key)][Lower(name)] = std::move(value);
  }

  std::string Name() const override { return name_; }

  std::unique_ptr<Platform::RegistryKey> Open(std::string_view subkey) override {
    Maybe("open " + std::string(subkey));
    if (!keys_.count(Lower(subkey))) return nullptr;
    return std::make_unique<Key>(*this, Lower(subkey));
  }
  std::unique_ptr<Platform::RegistryKey> Create(std::string_view subkey) override {
    Maybe("create " + std::string(subkey));
    if (!keys_.count(Lower(subkey))) {
      keys_[Lower(subkey)];
      Record("create " + std::string(subkey));
    }
    return std::make_unique<Key>(*this, Lower(subkey));
  }
  void DeleteTree(std::string_view subkey) override {
    const std::string record = "delete-tree " + std::string(subkey);
    Maybe(record);
    const std::string prefix = Lower(subkey);
    for (auto it = keys_.begin(); it != keys_.end();) {
      const bool inside = it->first == prefix || it->first.rfind(prefix + "\\", 0) == 0;
      it = inside ? keys_.erase(it) : std::next(it);
    }
    Record(record);
  }

 private:
  void Record(const std::string& change) {
    changes.push_back(change);
    if (journal) journal->push_back(change);
  }
  static std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
  }
  void Maybe(const std::string& record) {
    if (!failOn.empty() && record.rfind(failOn, 0) == 0) {
      if (!failSticky && failAgain-- <= 0) failOn.clear();
      throw std::system_error(std::make_error_code(std::errc::permission_denied), record);
    }
  }

  class Key : public Platform::RegistryKey {
   public:
    Key(FakeRegistry& owner, std::string name) : owner_(owner), name_(std::move(name)) { ++owner_.open; }
    ~Key() override { --owner_.open; }
    std::optional<std::string> ReadText(std::string_view name) override {
      owner_.Maybe("read " + name_ + "\\" + std::string(name));
      const FakeValue* v = owner_.Value(name_, std::string(name));
      if (v == nullptr || (v->kind != FakeValue::Text && v->kind != FakeValue::ExpandText)) return std::nullopt;
      return v->text;
    }
    // Text is kept as written, so there is nothing to convert.
    std::optional<std::string> ReadTextExact(std::string_view name) override { return ReadText(name); }
    std::optional<std::uint32_t> ReadNumber(std::string_view name) override {
      owner_.Maybe("read " + name_ + "\\" + std::string(name));
      const FakeValue* v = owner_.Value(name_, std::string(name));
      if (v == nullptr || v->kind != FakeValue::Number) return std::nullopt;
      return v->number;
    }
    void SetText(std::string_view name, std::string_view text) override {
      Set(name, FakeValue{FakeValue::Text, std::string(text), 0});
    }
    void SetExpandText(std::string_view name, std::string_view text) override {
      Set(name, FakeValue{FakeValue::ExpandText, std::string(text), 0});
    }
    void SetNumber(std::string_view name, std::uint32_t value) override {
      Set(name, FakeValue{FakeValue::Number, {}, value});
    }
    void DeleteValue(std::string_view name) override {
      const std::string record = "delete " + name_ + "\\" + std::string(name);
      owner_.Maybe(record);
      owner_.keys_[name_].erase(Lower(name));
      owner_.Record(record);
    }

   private:
    void Set(std::string_view name, FakeValue value) {
      const std::string record = "set " + name_ + "\\" + std::string(name);
      owner_.Maybe(record);
      owner_.keys_[name_][Lower(name)] = std::move(value);
      owner_.Record(record);
    }
    FakeRegistry& owner_;
    std::string name_;
  };

  std::string name_;
  std::map<std::string, Values> keys_;
};

}  // namespace TalvoCli::Testing
