#include "platform/Network.h"

namespace tavelo::platform {

std::string Endpoint::toString() const {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF) + ":" +
         std::to_string(port);
}

}  // namespace tavelo::platform
