/*
 * Covers how adb serials are told apart and put together by phone: which ones name a network
 * transport, which phone serial a service name carries, and what getprop's answer yields. Grouping
 * then joins the transports with the same identity and picks one to address, a cable before a
 * network one.
 */
#include "bridge/AdbTransports.h"

#include <gtest/gtest.h>

#include <map>

namespace tavelo {
namespace {

TEST(AdbTransports, TellsNetworkTransportsAndTheirPhones) {
  struct Case {
    std::string serial;
    bool network;
    std::optional<std::string> inServiceName;
  };
  // In a service name the phone's serial lies between "adb-" and the last dash before the first
  // dot, so "adb-HT-7A-0001-abc" gives HT-7A-0001 with its inner dashes. An empty serial or a
  // missing second dash gives nullopt, yet the transport still counts as network.
  const std::vector<Case> cases = {
      {"R58M12ABCDE", false, std::nullopt},
      {"emulator-5554", false, std::nullopt},
      {"192.168.1.7:5555", true, std::nullopt},
      {"[fe80::1]:5555", true, std::nullopt},
      {"adb-R58M12ABCDE-Xy1z2w._adb-tls-connect._tcp", true, "R58M12ABCDE"},
      {"adb-HT-7A-0001-abc._adb-tls-connect._tcp", true, "HT-7A-0001"},
      {"adb-R58M12ABCDE-Xy1z2w._adb._tcp", true, "R58M12ABCDE"},
      {"adb--x._adb-tls-connect._tcp", true, std::nullopt},
      {"adb-NODASH._adb-tls-connect._tcp", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(isNetworkSerial(c.serial), c.network);
    EXPECT_EQ(serialInServiceName(c.serial), c.inServiceName);
  }
}

TEST(AdbTransports, ReadsTheSerialGetpropPrints) {
  EXPECT_EQ(serialFromGetprop("R58M12ABCDE\r\n"), "R58M12ABCDE");
  EXPECT_EQ(serialFromGetprop("  R58M1\n"), "R58M1");
  EXPECT_EQ(serialFromGetprop("\n"), std::nullopt);
  EXPECT_EQ(serialFromGetprop(""), std::nullopt);
  // An error message in place of the property must not be taken for a serial.
  EXPECT_EQ(serialFromGetprop("error: device offline\n"), std::nullopt);
}

TEST(AdbTransports, GroupsByPhoneAndAddressesTheCableFirst) {
  std::map<std::string, std::string> phoneOf = {{"1.2.3.4:5555", "A"},
                                                {"A", "A"},
                                                {"adb-A-x._adb-tls-connect._tcp", "A"},
                                                {"B", "B"},
                                                {"5.6.7.8:5555", "C"},
                                                {"adb-C-y._adb-tls-connect._tcp", "C"}};
  // Phones come out in the order first seen, A, B, C, and each keeps its transports in input
  // order. A's network transport is listed first, yet its cable is the one addressed.
  auto phones = groupTransports({"1.2.3.4:5555", "B", "A", "adb-A-x._adb-tls-connect._tcp",
                                 "5.6.7.8:5555", "adb-C-y._adb-tls-connect._tcp"},
                                [&](const std::string& s) { return phoneOf.at(s); });
  ASSERT_EQ(phones.size(), 3u);
  EXPECT_EQ(phones[0].identity, "A");
  EXPECT_EQ(phones[0].transport, "A");
  EXPECT_EQ(phones[0].transports,
            (std::vector<std::string>{"1.2.3.4:5555", "A", "adb-A-x._adb-tls-connect._tcp"}));
  EXPECT_EQ(phones[1].transport, "B");
  EXPECT_EQ(phones[2].transport, "5.6.7.8:5555") << "no cable: the first network transport";
}

}  // namespace
}  // namespace tavelo
