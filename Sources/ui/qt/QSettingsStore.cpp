#include "ui/qt/QSettingsStore.h"

#include <QMetaType>
#include <QVariant>

namespace tavelo {

QSettingsStore::QSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Tavelo"), QStringLiteral("Tavelo"))) {}

QSettingsStore::QSettingsStore(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

std::optional<SettingValue> QSettingsStore::value(const std::string& key) const {
  const QVariant stored = settings_->value(QString::fromStdString(key));
  switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return SettingValue(static_cast<int64_t>(stored.toLongLong()));
    case QMetaType::QString:
      return SettingValue(stored.toString().toStdString());
    case QMetaType::QByteArray:
      return SettingValue(stored.toByteArray().toStdString());
    default:
      return std::nullopt;  // absent, or a kind the system never writes
  }
}

void QSettingsStore::setValue(const std::string& key, const SettingValue& value) {
  const QString name = QString::fromStdString(key);
  if (const auto* number = std::get_if<int64_t>(&value)) {
    settings_->setValue(name, static_cast<qlonglong>(*number));
  } else {
    settings_->setValue(name, QString::fromStdString(std::get<std::string>(value)));
  }
  settings_->sync();
}

}  // namespace tavelo
