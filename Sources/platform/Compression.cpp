/*
 * Turns property keys into their log text and remembers which notices a compressor has already
 * been asked about. The key lookup is stateless, while the notices sit in a set shared under a
 * mutex.
 */
#include "platform/Compression.h"

namespace tavelo::platform {

std::string_view propertyKeyText(CompressionProperty key) {
  switch (key) {
    case CompressionProperty::realTime:
      return "RealTime";
    case CompressionProperty::allowFrameReordering:
      return "AllowFrameReordering";
    case CompressionProperty::profileLevel:
      return "ProfileLevel";
    case CompressionProperty::averageBitRate:
      return "AverageBitRate";
    case CompressionProperty::expectedFrameRate:
      return "ExpectedFrameRate";
    case CompressionProperty::maxKeyFrameInterval:
      return "MaxKeyFrameInterval";
    case CompressionProperty::maxKeyFrameIntervalDuration:
      return "MaxKeyFrameIntervalDuration";
    case CompressionProperty::maximizePowerEfficiency:
      return "MaximizePowerEfficiency";
    case CompressionProperty::prioritizeEncodingSpeedOverQuality:
      return "PrioritizeEncodingSpeedOverQuality";
    case CompressionProperty::colorPrimaries:
      return "ColorPrimaries";
    case CompressionProperty::transferFunction:
      return "TransferFunction";
    case CompressionProperty::yCbCrMatrix:
      return "YCbCrMatrix";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // about an enumerator that lacks its text.
  return "";
}

bool Compressor::firstTime(const std::string& notice) {
  std::lock_guard lock(noticesMutex_);
  // Testing and recording are one insert under the lock, so when two threads bring the same text,
  // one gets true.
  return notices_.insert(notice).second;
}

}  // namespace tavelo::platform
