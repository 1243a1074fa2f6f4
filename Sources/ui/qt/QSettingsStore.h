#pragma once
// The user's settings store of the application: QSettings under organisation
// "Tavelo" and application "Tavelo" (on Linux ~/.config/Tavelo/Tavelo.conf).
// Integers and strings go in as such; the file keeps them as text, so after a
// restart an integer reads back as its decimal string, which UserDefaults
// turns back into the integer. A stored value of any other kind (a list, say,
// from a hand-edited file) reads as an OtherKindValue, which the settings
// checks reject with a log line and UserDefaults' integer and string reads
// take as absent, so the registered default answers.
// Not thread-safe on its own: UserDefaults serialises every call. Each write
// is flushed at once, so a crash loses nothing the user chose.

#include <QSettings>
#include <QString>
#include <memory>

#include "base/UserDefaults.h"

namespace tavelo {

class QSettingsStore final : public SettingsStore {
 public:
  // The application's own store.
  QSettingsStore();
  // A store in an INI file at `filePath` (tests, portable setups).
  explicit QSettingsStore(const QString& filePath);

  std::optional<SettingValue> value(const std::string& key) const override;
  void setValue(const std::string& key, const SettingValue& value) override;

  // Where the values live, for log lines and tests.
  QString fileName() const { return settings_->fileName(); }
  // True when the last write reached the file.
  bool lastWriteSucceeded() const { return settings_->status() == QSettings::NoError; }

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace tavelo
