/*
 * Words port faults as one headline grouped by cause: ports in use first, then the others with one
 * error text.
 */
#include "ui/StatusFaults.h"

#include <cerrno>
#include <cstring>

namespace tavelo {

namespace {

std::string joinPorts(const std::vector<uint16_t>& ports) {
  std::string list;
  for (uint16_t port : ports) list += (list.empty() ? "" : " dan ") + std::to_string(port);
  return list;
}

}  // namespace

bool isAddressInUse(std::string_view error) { return error == std::strerror(EADDRINUSE); }

std::string portFaultTitle(const std::vector<PortFault>& faults) {
  std::vector<uint16_t> taken, other;
  std::string otherError;
  for (const auto& fault : faults) {
    if (isAddressInUse(fault.error)) {
      taken.push_back(fault.port);
    } else {
      other.push_back(fault.port);
      // The first error speaks for the whole group: ports 80 and 81 failing with A and B give
      // "Port 80 dan 81 tidak bisa dibuka (A)".
      if (otherError.empty()) otherError = fault.error;
    }
  }
  std::string title;
  if (!taken.empty()) title = "Port " + joinPorts(taken) + " dipakai program lain";
  if (!other.empty())
    title += (title.empty() ? "Port " : ", port ") + joinPorts(other) + " tidak bisa dibuka (" +
             otherError + ")";
  return title;
}

}  // namespace tavelo
