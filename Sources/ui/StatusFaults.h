#pragma once
// What the status line and the window say about the faults that keep a phone
// from getting a picture, shared so that both rank and word them alike.
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// A port Tavelo must listen on and cannot. The phone's port and the page's
// are faults of one rank: without either a phone may find nothing there.
struct PortFault {
  uint16_t port = 0;
  std::string error;  // the system's description ("Address already in use")
  bool operator==(const PortFault&) const = default;
};

// True for the system's description of a port that another program holds.
bool isAddressInUse(std::string_view error);

// One headline for the faults, in their order: "Port 27183 dipakai program
// lain", "Port 27183 dan 27184 dipakai program lain", or for a port that
// cannot be opened for another reason "Port 27183 tidak bisa dibuka
// (<error>)". Empty for no faults.
std::string portFaultTitle(const std::vector<PortFault>& faults);

}  // namespace tavelo
