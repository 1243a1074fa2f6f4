/*
 * Answers reads from the store first and the registered map second, with one mutex held around
 * each access to either. The typed getters go through lookup, which passes on only integers and
 * strings, and convert between the two; valueForKey skips that filter. Setters write to the store
 * alone, so a value set there hides the registered one.
 */
#include "base/UserDefaults.h"

#include <charconv>

namespace tavelo {

std::optional<SettingValue> MemorySettingsStore::value(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemorySettingsStore::setValue(const std::string& key, const SettingValue& value) {
  values_[key] = value;
}

UserDefaults::UserDefaults(std::unique_ptr<SettingsStore> store) : store_(std::move(store)) {}

void UserDefaults::registerDefaults(const std::map<std::string, SettingValue>& defaults) {
  std::lock_guard lock(mutex_);
  // Merges: a key registered again takes the new value, other keys stay.
  for (const auto& [key, value] : defaults) registered_[key] = value;
}

std::optional<SettingValue> UserDefaults::lookup(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto stored = store_->value(key);
  if (stored && !std::holds_alternative<OtherKindValue>(*stored)) return stored;
  auto it = registered_.find(key);
  if (it == registered_.end() || std::holds_alternative<OtherKindValue>(it->second))
    return std::nullopt;
  return it->second;
}

std::optional<SettingValue> UserDefaults::valueForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto stored = store_->value(key)) return stored;
  auto it = registered_.find(key);
  if (it == registered_.end()) return std::nullopt;
  return it->second;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  // lookup takes the non-recursive mutex itself, so locking here as well would deadlock.
  auto value = lookup(key);
  if (!value) return 0;
  if (auto* number = std::get_if<int64_t>(&*value)) return *number;
  // Cannot throw: lookup has filtered out the third kind.
  const std::string& text = std::get<std::string>(*value);
  int64_t parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  (void)end;
  // Parsing stops at the first non-digit, so "12px" gives 12; "px", "+12" or a number beyond 64
  // bits gives 0.
  return ec == std::errc() ? parsed : 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto value = lookup(key);
  if (!value) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::to_string(std::get<int64_t>(*value));
}

void UserDefaults::setInteger(const std::string& key, int64_t value) {
  std::lock_guard lock(mutex_);
  store_->setValue(key, value);
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  store_->setValue(key, value);
}

}  // namespace tavelo
