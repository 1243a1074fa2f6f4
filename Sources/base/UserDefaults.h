#pragma once
// Settings with a registration domain: registered values answer whenever the
// user's store has no value of its own, and registering never writes to that
// store. The store behind it is a SettingsStore (QSettings in the application,
// an in-memory one in tests). Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tavelo {

// A stored value of a kind the system never writes (a list, a size, a
// floating-point number in a hand-edited file): the name of its kind and its
// text, so that whoever rejects it can say what was found.
struct OtherKindValue {
  std::string kind;
  std::string text;
  bool operator==(const OtherKindValue&) const = default;
};

using SettingValue = std::variant<int64_t, std::string, OtherKindValue>;

// The user's persistent store. Implementations need not be thread-safe:
// UserDefaults serialises every call.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<SettingValue> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, const SettingValue& value) = 0;
};

class MemorySettingsStore final : public SettingsStore {
 public:
  std::optional<SettingValue> value(const std::string& key) const override;
  void setValue(const std::string& key, const SettingValue& value) override;
  size_t size() const { return values_.size(); }

 private:
  std::map<std::string, SettingValue> values_;
};

class UserDefaults {
 public:
  explicit UserDefaults(std::unique_ptr<SettingsStore> store);

  void registerDefaults(const std::map<std::string, SettingValue>& defaults);

  // 0 when no domain has the key; a string value is parsed as a decimal
  // integer (0 when it is not one), as the platform's defaults do. A stored
  // value of another kind counts as absent here, so the registered one answers.
  int64_t integerForKey(const std::string& key) const;
  // Empty when no domain has the key; an integer is given in decimal. Other
  // kinds as for integerForKey.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // The stored value as it is, of whatever kind, else the registered one;
  // empty when neither domain has the key. For checks that name what they
  // reject.
  std::optional<SettingValue> valueForKey(const std::string& key) const;

  void setInteger(const std::string& key, int64_t value);
  void setString(const std::string& key, const std::string& value);

 private:
  // The stored value when it is an integer or a string, else the registered one.
  std::optional<SettingValue> lookup(const std::string& key) const;
  mutable std::mutex mutex_;
  std::unique_ptr<SettingsStore> store_;
  std::map<std::string, SettingValue> registered_;
};

}  // namespace tavelo
