#include "capture/interface_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace hostloom::capture {
namespace {

TEST(InterfaceTable, AReplacementIsSeenWholeByLookupsOnOtherThreads) {
  InterfaceTable table(InterfaceMap{{"Ethernet", "eth0"}});
  EXPECT_EQ(table.deviceFor("Ethernet"), "eth0");
  EXPECT_EQ(table.deviceFor("USB adapter"), std::nullopt);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      // In every listing, so never missing, not even during a replacement.
      if (table.deviceFor("Ethernet") != "eth0") ++torn;
      // Absent and "usb0" are both right here, depending on which listing is current; another
      // value is not.
      const auto usb = table.deviceFor("USB adapter");
      if (usb && *usb != "usb0") ++torn;
    }
  });
  // Even rounds add the USB adapter and odd rounds drop it. The last round is 1999, so the table
  // ends without it.
  for (int i = 0; i < 2000; ++i) {
    if (i % 2 == 0) {
      table.replace(InterfaceMap{{"Ethernet", "eth0"}, {"USB adapter", "usb0"}});
    } else {
      table.replace(InterfaceMap{{"Ethernet", "eth0"}});
    }
  }
  // The reader loops until this is set, so it must come before the join.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(table.deviceFor("USB adapter"), std::nullopt) << "the last listing counts";
  EXPECT_EQ(table.entries().size(), 1u);
}

TEST(InterfaceTable, ADeviceIsNamedByTheDescriptionItWasListedUnder) {
  InterfaceTable table(InterfaceMap{{"Intel(R) Ethernet", "\\Device\\NPF_{1}"}, {"lo", "lo"}});
  EXPECT_EQ(table.descriptionFor("\\Device\\NPF_{1}"), "Intel(R) Ethernet");
  EXPECT_EQ(table.descriptionFor("lo"), "lo");
  EXPECT_EQ(table.descriptionFor("eth7"), std::nullopt);
}

}  // namespace
}  // namespace hostloom::capture
