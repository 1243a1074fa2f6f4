#pragma once
// One phone, several transports: a phone on the cable and on the network at
// once is listed by `adb devices` under each transport's serial (its USB
// serial, and "adb-<serial>-<id>._adb-tls-connect._tcp" for wireless debugging
// or "HOST:PORT" after `adb connect`). These pure functions tell the network
// transports from the cable, and group transports by the phone behind them.
// Callable anywhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// True for a serial that names a network transport (an address with a port,
// or an mDNS service name), false for a USB serial.
bool isNetworkSerial(std::string_view serial);

// The phone's own serial inside an mDNS service name
// ("adb-R58M123ABC-Xy1z2w._adb-tls-connect._tcp" -> "R58M123ABC"); nothing for
// any other kind of serial.
std::optional<std::string> serialInServiceName(std::string_view serial);

// The phone's own serial from `getprop ro.serialno` output (trimmed); nothing
// when the output holds no serial.
std::optional<std::string> serialFromGetprop(std::string_view output);

struct Phone {
  std::string identity;                 // the phone's own serial
  std::string transport;                // the serial adb is addressed with: USB first
  std::vector<std::string> transports;  // every listed serial of the phone, in output order
};

// Groups `serials` (in output order) by identity; `identityOf` names the phone
// behind each. Phones come in the order of their first listed transport; each
// is addressed through its first USB transport, else its first network one.
template <typename IdentityOf>
std::vector<Phone> groupTransports(const std::vector<std::string>& serials,
                                   IdentityOf&& identityOf) {
  std::vector<Phone> phones;
  for (const auto& serial : serials) {
    std::string identity = identityOf(serial);
    Phone* phone = nullptr;
    for (auto& p : phones)
      if (p.identity == identity) phone = &p;
    if (phone == nullptr) {
      phones.push_back({identity, serial, {}});
      phone = &phones.back();
    } else if (isNetworkSerial(phone->transport) && !isNetworkSerial(serial)) {
      phone->transport = serial;
    }
    phone->transports.push_back(serial);
  }
  return phones;
}

}  // namespace tavelo
