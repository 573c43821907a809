#pragma once
// Every host name learned so far, by address: the latest name wins, and
// past the capacity the address seen least recently goes. Learned on the
// name reading thread (name_hand_off.hpp), read by the server; one mutex
// guards it all, and it is taken only for payloads that carried a name.
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/ip_address_hash.hpp"
#include "names/host_address.hpp"
#include "names/name_sink.hpp"

namespace hostloom::names {

inline constexpr std::size_t kNameTableCapacity = 100'000;

struct NamedHost {
  HostAddress address;
  std::string name;
};

class NameTable final : public NameSink {
 public:
  explicit NameTable(std::size_t capacity = kNameTableCapacity);

  // Seeing a name again only makes its address recent; a new or different
  // name is also kept for the next takeChanges.
  void learn(const HostAddress& address, std::string_view name) override;

  // Every entry, most recently seen first.
  std::vector<NamedHost> all() const;
  // The entries learned or renamed since the last call, and still held.
  std::vector<NamedHost> takeChanges();

  std::size_t size() const;

 private:
  struct Entry {
    HostAddress address;
    std::string name;
  };
  using Recency = std::list<Entry>;  // most recent first

  void evictOldest();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  Recency recency_;
  std::unordered_map<HostAddress, Recency::iterator, IpAddressHash> byAddress_;
  std::unordered_set<HostAddress, IpAddressHash> changed_;
};

}  // namespace hostloom::names
