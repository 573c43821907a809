#pragma once
// The table that turns an interface description back into the device name
// libpcap opens. Every listing of the devices replaces it whole, from
// whichever thread listed them, while the capture loop looks names up.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hostloom::capture {

using InterfaceMap = std::unordered_map<std::string, std::string>;

class InterfaceTable {
 public:
  InterfaceTable() = default;
  explicit InterfaceTable(InterfaceMap entries) : entries_(std::move(entries)) {}
  InterfaceTable(const InterfaceTable&) = delete;
  InterfaceTable& operator=(const InterfaceTable&) = delete;

  void replace(InterfaceMap entries);

  // The device name listed under `description`, if the last listing had it.
  std::optional<std::string> deviceFor(std::string_view description) const;
  // The description the last listing gave `device`, if it listed it.
  std::optional<std::string> descriptionFor(std::string_view device) const;

  InterfaceMap entries() const;

 private:
  mutable std::mutex mutex_;
  InterfaceMap entries_;
};

}  // namespace hostloom::capture
