#include "ui/qt/QSettingsStore.h"

#include <QMetaType>
#include <QStringList>
#include <QVariant>

namespace tavelo {

QSettingsStore::QSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Tavelo"), QStringLiteral("Tavelo"))) {}

QSettingsStore::QSettingsStore(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

namespace {

// What a hand-edited file holds, as the log line shows it: a list as its
// items, anything Qt can print as its text, else only the kind's name.
OtherKindValue describeOtherKind(const QVariant& stored) {
  if (!stored.isValid()) return {"Invalid", ""};
  std::string kind = stored.metaType().name();
  if (stored.typeId() == QMetaType::QStringList)
    return {kind, stored.toStringList().join(QStringLiteral(", ")).toStdString()};
  if (stored.canConvert<QString>()) return {kind, stored.toString().toStdString()};
  return {kind, ""};
}

}  // namespace

std::optional<SettingValue> QSettingsStore::value(const std::string& key) const {
  const QString name = QString::fromStdString(key);
  const QVariant stored = settings_->value(name);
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
      if (!settings_->contains(name)) return std::nullopt;
      return SettingValue(describeOtherKind(stored));
  }
}

void QSettingsStore::setValue(const std::string& key, const SettingValue& value) {
  const QString name = QString::fromStdString(key);
  if (const auto* number = std::get_if<int64_t>(&value)) {
    settings_->setValue(name, static_cast<qlonglong>(*number));
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    settings_->setValue(name, QString::fromStdString(*text));
  } else {
    // Never written by the system; a value read back and written again keeps its text.
    settings_->setValue(name, QString::fromStdString(std::get<OtherKindValue>(value).text));
  }
  settings_->sync();
}

}  // namespace tavelo
