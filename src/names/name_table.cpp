/*
 * Keeps the names in a list ordered by recency, with a map from each address to its list node and
 * a set of addresses whose name changed. The three move together under the mutex: an address in
 * the map has one node, and one in the changed set is also in the map.
 */
#include "names/name_table.hpp"

namespace hostloom::names {

// At least one entry, since evictOldest takes the back of the list and needs it not to be empty.
NameTable::NameTable(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void NameTable::learn(const HostAddress& address, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (const auto found = byAddress_.find(address); found != byAddress_.end()) {
    // Splicing relinks the node without copying it, so the iterator held in the map stays valid.
    recency_.splice(recency_.begin(), recency_, found->second);
    Entry& entry = *found->second;
    if (entry.name == name) return;
    entry.name.assign(name);
    changed_.insert(address);
    return;
  }
  if (byAddress_.size() == capacity_) evictOldest();
  recency_.push_front(Entry{address, std::string(name)});
  byAddress_.emplace(address, recency_.begin());
  changed_.insert(address);
}

void NameTable::evictOldest() {
  const HostAddress& oldest = recency_.back().address;
  byAddress_.erase(oldest);
  // Without this, takeChanges would look up an address no longer in the map and at() would throw.
  changed_.erase(oldest);
  // Must come last: `oldest` refers into this node.
  recency_.pop_back();
}

std::vector<NamedHost> NameTable::all() const {
  std::lock_guard lock(mutex_);
  std::vector<NamedHost> hosts;
  hosts.reserve(recency_.size());
  for (const Entry& entry : recency_) hosts.push_back({entry.address, entry.name});
  return hosts;
}

std::vector<NamedHost> NameTable::takeChanges() {
  std::lock_guard lock(mutex_);
  std::vector<NamedHost> hosts;
  hosts.reserve(changed_.size());
  for (const HostAddress& address : changed_) {
    hosts.push_back({address, byAddress_.at(address)->name});
  }
  changed_.clear();
  return hosts;
}

std::size_t NameTable::size() const {
  std::lock_guard lock(mutex_);
  return byAddress_.size();
}

}  // namespace hostloom::names
