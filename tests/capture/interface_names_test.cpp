/*
 * Checks how a libpcap device list becomes a list of interface names and a table from name to
 * device. BuiltDeviceList assembles linked pcap_if_t and pcap_addr_t records in memory, and
 * collectInterfaceNames walks them from head(), returning the names and filling the InterfaceMap
 * passed in. The cases cover which addresses make a device count, how descriptions are decoded,
 * which device wins a shared name and what is logged when nothing is left. The last test goes
 * through the host's real devices and the process-wide table instead.
 */
#include "capture/interface_names.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One address entry of a built device: which family its address has (0 for
// no address at all) and whether a netmask is present.
struct Entry {
  int family = AF_INET;
  bool netmask = true;
};

// The two flags vary separately, so a case can tell a missing address from a missing netmask.
// kNoAddress carries a netmask but a null address, and kIpv4NoMask is the reverse.
const Entry kIpv4{AF_INET, true};
const Entry kIpv6{AF_INET6, true};
const Entry kLinkLayer{AF_PACKET, false};
const Entry kIpv4NoMask{AF_INET, false};
const Entry kNoAddress{0, true};

// A device list laid out the way pcap_findalldevs returns one, owned by the
// test instead of libpcap.
class BuiltDeviceList {
 public:
  // Appends one device with its addresses and returns the builder, so calls chain in list order. A
  // nullopt description leaves the pointer null, while "" gives a pointer to an empty text; the
  // tests need both forms.
  BuiltDeviceList& add(std::string name, std::optional<std::string> description,
                       std::vector<Entry> entries) {
    texts_.push_back(std::move(name));
    pcap_if_t& device = devices_.emplace_back();
    // A short string may keep its characters inside the string object itself, so this pointer
    // holds only as long as the object stays in place.
    device.name = texts_.back().data();
    if (description) {
      texts_.push_back(std::move(*description));
      device.description = texts_.back().data();
    }
    // tail points at the link to fill next, so the first entry needs no special case. With two
    // entries, the first is written to device.addresses and the second to the first entry's next.
    // The last next stays null because emplace_back() zeroes the new record.
    pcap_addr_t** tail = &device.addresses;
    for (const Entry& entry : entries) {
      pcap_addr_t& address = addresses_.emplace_back();
      address.addr = entry.family ? makeAddress(entry.family) : nullptr;
      // An entry without an address still gets an IPv4 netmask, so that the null address is the
      // one thing wrong with it.
      address.netmask =
          entry.netmask ? makeAddress(entry.family ? entry.family : AF_INET) : nullptr;
      *tail = &address;
      tail = &address.next;
    }
    // The previous device sits at size - 2 because the new one is already in the deque. The first
    // device has no predecessor and is skipped.
    if (devices_.size() > 1) devices_[devices_.size() - 2].next = &device;
    return *this;
  }

  // An empty builder gives null, which is how libpcap reports an empty list. The pointers lead
  // into this object, so it must outlive their use.
  const pcap_if_t* head() const { return devices_.empty() ? nullptr : &devices_.front(); }

 private:
  // Address and netmask are both made here, so a netmask holds the same bytes as the address. The
  // tests depend on its presence and family, not on its value. For AF_PACKET just the family is
  // set and the rest stays zero.
  sockaddr* makeAddress(int family) {
    sockaddr_storage& storage = sockets_.emplace_back();
    storage.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET) {
      inet_pton(AF_INET, "192.0.2.10", &reinterpret_cast<sockaddr_in&>(storage).sin_addr);
    } else if (family == AF_INET6) {
      inet_pton(AF_INET6, "2001:db8::1", &reinterpret_cast<sockaddr_in6&>(storage).sin6_addr);
    }
    return reinterpret_cast<sockaddr*>(&storage);
  }

  // Deques keep every element where it is, so the links stay valid.
  std::deque<std::string> texts_;
  std::deque<pcap_if_t> devices_;
  std::deque<pcap_addr_t> addresses_;
  std::deque<sockaddr_storage> sockets_;
};

// The name becomes the suffix of the generated test name, so it may hold only letters, digits and
// underscores.
struct AddressCase {
  const char* name;
  std::vector<Entry> entries;
  bool listed;
};

class UsableAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UsableAddressTest, ListsOnlyDevicesWithAnIpAddressAndNetmask) {
  BuiltDeviceList devices;
  devices.add("dev0", "Adapter", GetParam().entries);
  InterfaceMap table;
  const auto names = collectInterfaceNames(devices.head(), table, MissingDescription::ListAsEmpty);
  EXPECT_EQ(names.size(), GetParam().listed ? 1u : 0u);
  EXPECT_EQ(table.contains("Adapter"), GetParam().listed);
}

// LinkLayerThenIpv4 puts two unusable entries before the good one: the search has to go on past an
// address without a netmask instead of rejecting the device there.
INSTANTIATE_TEST_SUITE_P(
    Entries, UsableAddressTest,
    ::testing::Values(AddressCase{"Ipv4WithNetmask", {kIpv4}, true},
                      AddressCase{"Ipv6OnlyWithNetmask", {kIpv6}, true},
                      AddressCase{"LinkLayerOnly", {kLinkLayer, kLinkLayer}, false},
                      AddressCase{"Ipv4WithoutNetmask", {kIpv4NoMask}, false},
                      AddressCase{"NetmaskWithoutAddress", {kNoAddress}, false},
                      AddressCase{"NoEntries", {}, false},
                      AddressCase{"LinkLayerThenIpv4", {kLinkLayer, kIpv4NoMask, kIpv4}, true}),
    [](const auto& info) { return info.param.name; });

// Neither sorting by description nor by device name would put "Wi-Fi" first, so the expected order
// can come only from the list itself. "Bluetooth" has no IP address and must be absent from the
// table as well as from the names.
TEST(CollectInterfaceNames, KeepsLibpcapOrderAndMapsDescriptionsToDeviceNames) {
  BuiltDeviceList devices;
  devices.add("\\Device\\NPF_{B}", "Wi-Fi", {kIpv4})
      .add("\\Device\\NPF_{A}", "Ethernet", {kLinkLayer, kIpv6})
      .add("\\Device\\NPF_{C}", "Bluetooth", {kLinkLayer});
  InterfaceMap table;
  const auto names = collectInterfaceNames(devices.head(), table, MissingDescription::ListAsEmpty);
  EXPECT_THAT(names, ElementsAre("Wi-Fi", "Ethernet"));
  EXPECT_EQ(table,
            (InterfaceMap{{"Wi-Fi", "\\Device\\NPF_{B}"}, {"Ethernet", "\\Device\\NPF_{A}"}}));
}

// The second "Intel Adapter" appears neither as a repeated name nor as a replacement for "first",
// and it is dropped without a log line.
TEST(CollectInterfaceNames, FirstDeviceWithADescriptionWins) {
  BuiltDeviceList devices;
  devices.add("first", "Intel Adapter", {kIpv4})
      .add("second", "Intel Adapter", {kIpv4})
      .add("third", "Other", {kIpv4});
  InterfaceMap table;
  testing::LogCapture log;
  const auto names = collectInterfaceNames(devices.head(), table, MissingDescription::ListAsEmpty);
  EXPECT_THAT(names, ElementsAre("Intel Adapter", "Other"));
  EXPECT_EQ(table.at("Intel Adapter"), "first");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Byte 0xAE is the registered sign and 0x99 the trade mark sign. 0x81 has no character in
// Windows-1252 and becomes U+FFFD. The bytes C3 A9 would be one letter in UTF-8 but must come out
// as two characters, which shows that UTF-8 is not detected.
TEST(CollectInterfaceNames, DecodesDescriptionsFromWindows1252) {
  BuiltDeviceList devices;
  devices.add("a", "Realtek\xae", {kIpv4})
      .add("b", "Wireless\x99", {kIpv4})
      .add("c", "Odd\x81", {kIpv4})
      .add("d", "caf\xc3\xa9", {kIpv4});
  InterfaceMap table;
  const auto names = collectInterfaceNames(devices.head(), table, MissingDescription::ListAsEmpty);
  EXPECT_THAT(names,
              ElementsAre("Realtek\u00ae", "Wireless\u2122", "Odd\ufffd", "caf\u00c3\u00a9"));
  // The table key is the decoded text, so a lookup with the name as listed finds the device.
  EXPECT_EQ(table.at("Realtek\u00ae"), "a");
}

// A null description and an empty one give the same name, so the rule for duplicates applies and
// the first device keeps it.
TEST(CollectInterfaceNames, UndescribedDevicesShareTheEmptyTextWhereDescriptionsAreExpected) {
  BuiltDeviceList devices;
  devices.add("first", std::nullopt, {kIpv4}).add("second", "", {kIpv4});
  InterfaceMap table;
  const auto names = collectInterfaceNames(devices.head(), table, MissingDescription::ListAsEmpty);
  EXPECT_THAT(names, ElementsAre(""));
  EXPECT_EQ(table.at(""), "first");
}

// Null and empty descriptions both fall back to the device name, as "eth0" and "lo" show. "any"
// has a description but no address, and is left out.
TEST(CollectInterfaceNames, UndescribedDevicesAreListedByDeviceNameWhereLibpcapGivesNone) {
  BuiltDeviceList devices;
  devices.add("eth0", std::nullopt, {kLinkLayer, kIpv4, kIpv6})
      .add("any", "Pseudo-device that captures on all interfaces", {})
      .add("lo", "", {kIpv4})
      .add("wlan0", "Wireless card", {kIpv6});
  InterfaceMap table;
  const auto names =
      collectInterfaceNames(devices.head(), table, MissingDescription::ListAsDeviceName);
  EXPECT_THAT(names, ElementsAre("eth0", "lo", "Wireless card"));
  EXPECT_EQ(table, (InterfaceMap{{"eth0", "eth0"}, {"lo", "lo"}, {"Wireless card", "wlan0"}}));
}

TEST(CollectInterfaceNames, WarnsAndListsNothingWhenNoDeviceHasAnAddress) {
  BuiltDeviceList devices;
  devices.add("eth0", "Ethernet", {kLinkLayer}).add("eth1", "Other", {kIpv4NoMask});
  // Starts with an entry so the test can see that the table is emptied even when no device
  // qualifies.
  InterfaceMap table{{"stale", "entry"}};
  testing::LogCapture log;
  EXPECT_THAT(collectInterfaceNames(devices.head(), table), IsEmpty());
  EXPECT_THAT(table, IsEmpty());
  const auto messages = log.lines();
  // Stops the test here unless there is exactly one line, because the checks below index the first
  // message.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Warning: No devices with addresses found"));
  EXPECT_NE(messages[0].find("pcap_findalldevs"), std::string::npos);
}

// A null head is a valid empty list and leads to the same single warning as a list without usable
// devices.
TEST(CollectInterfaceNames, EmptyDeviceListWarnsToo) {
  InterfaceMap table;
  testing::LogCapture log;
  EXPECT_THAT(collectInterfaceNames(nullptr, table), IsEmpty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("Warning: No devices with addresses found"));
}

// Every Linux host has a loopback device with 127.0.0.1.
TEST(GetInterfaceNames, ListsLoopbackAndFillsTheProcessTable) {
  const auto found = getInterfaceNames();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_NE(std::find(found->begin(), found->end(), "lo"), found->end());
  // The table is filled by the getInterfaceNames() call above, so that call has to come first.
  // "lo" maps to itself, its device name serving as the listed name.
  EXPECT_EQ(windowsInterfaceMap.deviceFor("lo"), "lo");
  // Equal sizes mean that each listed name has its own entry and nothing else is in the table.
  EXPECT_EQ(windowsInterfaceMap.entries().size(), found->size());
}

}  // namespace
}  // namespace hostloom::capture
