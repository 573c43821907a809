/*
 * Lists the capture devices through libpcap, keeps those with a usable address and builds both the
 * list of descriptions and the map from description to device name. The map is filled locally and
 * then swapped into the shared table, so lookups on other threads see the old listing or the new
 * one, never a mix. A separate check asks libpcap afresh whether a device name still exists.
 */
#include "capture/interface_names.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "capture/convert_to_utf8.hpp"
#include "capture/pcap_api.hpp"
#include "common/log.hpp"

namespace hostloom::capture {

InterfaceTable windowsInterfaceMap;

namespace {

bool isIpAddress(const sockaddr* address) {
  // An address entry may carry a null address, so the pointer is tested before the family is read.
  return address && (address->sa_family == AF_INET || address->sa_family == AF_INET6);
}

std::string descriptionOf(const pcap_if_t& device, MissingDescription missing) {
  const bool described = device.description && device.description[0] != '\0';
  if (described) return convertToUTF8(device.description);
  if (missing == MissingDescription::ListAsDeviceName && device.name) return device.name;
  // Under ListAsEmpty all devices without a description share the empty key, so only the first of
  // them is listed.
  return {};
}

}  // namespace

bool hasUsableAddress(const pcap_if_t& device) {
  for (const pcap_addr_t* entry = device.addresses; entry; entry = entry->next) {
    if (isIpAddress(entry->addr) && entry->netmask) return true;
  }
  return false;
}

std::vector<std::string> collectInterfaceNames(const pcap_if_t* devices, InterfaceMap& table,
                                               MissingDescription missing) {
  table.clear();
  std::vector<std::string> names;
  for (const pcap_if_t* device = devices; device; device = device->next) {
    if (!hasUsableAddress(*device)) continue;
    std::string description = descriptionOf(*device, missing);
    // The key is copied here, which leaves description intact for the move below. For a duplicate,
    // try_emplace keeps the first device's name, and the text is not listed again.
    const auto [entry, inserted] = table.try_emplace(description, device->name ? device->name : "");
    if (inserted) names.push_back(std::move(description));
  }
  if (names.empty()) {
    logln("Warning: No devices with addresses found by pcap_findalldevs.");
  }
  return names;
}

Result<std::vector<std::string>> getInterfaceNames() {
  return getInterfaceNames(windowsInterfaceMap);
}

Result<std::vector<std::string>> getInterfaceNames(InterfaceTable& table) {
  const Result<pcapi::DeviceList> found = pcapi::findAllDevices();
  // Returning before the table is touched is what keeps the previous listing on failure.
  if (!found) return failure(found.error());
  InterfaceMap entries;
  std::vector<std::string> names = collectInterfaceNames(found->get(), entries);
  table.replace(std::move(entries));
  return names;
}

Result<bool> deviceListed(const std::string& device) {
  const Result<pcapi::DeviceList> found = pcapi::findAllDevices();
  // A failed listing is an error, not false: it does not show that the device is gone.
  if (!found) return failure(found.error());
  for (const pcap_if_t* entry = found->get(); entry; entry = entry->next) {
    if (entry->name && device == entry->name) return true;
  }
  return false;
}

}  // namespace hostloom::capture
