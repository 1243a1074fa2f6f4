#include "platform/Compression.h"

#include <cstring>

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
  return "";
}

Status MemoryBlockBuffer::copyDataBytes(size_t offset, std::span<uint8_t> destination) const {
  if (offset > bytes_.size() || destination.size() > bytes_.size() - offset) {
    return kStatusParameterError;
  }
  if (!destination.empty())
    std::memcpy(destination.data(), bytes_.data() + offset, destination.size());
  return 0;
}

H264FormatDescription::ParameterSet H264FormatDescription::parameterSetAtIndex(size_t index) const {
  ParameterSet answer;
  answer.nalUnitHeaderLength = nalUnitHeaderLength;
  if (index >= parameterSets.size()) {
    answer.status = kStatusFormatDescriptionInvalidParameter;
    return answer;
  }
  answer.bytes = parameterSets[index].data();
  answer.size = parameterSets[index].size();
  return answer;
}

bool Compressor::firstTime(const std::string& notice) {
  std::lock_guard lock(noticesMutex_);
  return notices_.insert(notice).second;
}

}  // namespace tavelo::platform
