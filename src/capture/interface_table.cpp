#include "capture/interface_table.hpp"

namespace hostloom::capture {

void InterfaceTable::replace(InterfaceMap entries) {
  std::lock_guard lock(mutex_);
  // The old entries leave in the parameter, which is destroyed after the lock is released.
  entries_.swap(entries);
}

std::optional<std::string> InterfaceTable::deviceFor(std::string_view description) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(description));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> InterfaceTable::descriptionFor(std::string_view device) const {
  std::lock_guard lock(mutex_);
  for (const auto& [description, listed] : entries_) {
    if (listed == device) return description;
  }
  return std::nullopt;
}

InterfaceMap InterfaceTable::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace hostloom::capture
