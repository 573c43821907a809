#pragma once
// Capture device discovery: the descriptions the page offers, and the table
// that turns a description back into the device name libpcap opens.
#include <string>
#include <vector>

#include "capture/interface_table.hpp"
#include "capture/pcap_types.hpp"
#include "common/result.hpp"

namespace hostloom::capture {

// Description (UTF-8) -> device name, as the last listing found them.
// Devices come and go while the program runs (adapters plugged in, tunnels,
// container bridges), so every listing replaces it.
extern InterfaceTable windowsInterfaceMap;

// Lists the descriptions of the devices that have a usable address, in
// libpcap's order and each text once, and replaces the table with theirs. A
// failure carries libpcap's message and leaves the table as it was.
Result<std::vector<std::string>> getInterfaceNames();
Result<std::vector<std::string>> getInterfaceNames(InterfaceTable& table);

// Whether libpcap still lists a device of that name, address or not.
Result<bool> deviceListed(const std::string& device);

// What a device without a description is listed as. Npcap describes every
// adapter; libpcap elsewhere describes almost none, so there the device name
// stands in, or only one interface could ever be listed and chosen.
enum class MissingDescription { ListAsEmpty, ListAsDeviceName };
#ifdef _WIN32
inline constexpr MissingDescription kPlatformMissingDescription = MissingDescription::ListAsEmpty;
#else
inline constexpr MissingDescription kPlatformMissingDescription =
    MissingDescription::ListAsDeviceName;
#endif

// An address entry counts when it has an IPv4 or IPv6 address and a netmask.
bool hasUsableAddress(const pcap_if_t& device);

// The walk over a device list: fills `table` (cleared first) and returns the
// listed descriptions. The first device with a given description wins. Logs
// a warning when nothing is listed.
std::vector<std::string> collectInterfaceNames(
    const pcap_if_t* devices, InterfaceMap& table,
    MissingDescription missing = kPlatformMissingDescription);

}  // namespace hostloom::capture
