#include "server/name_feed.hpp"

#include <utility>
#include <vector>

#include "common/address_text.hpp"
#include "server/json/name_messages.hpp"

namespace hostloom::server {

NameFeed::NameFeed(names::NameTable& table) : table_(table) {}

Message NameFeed::whole() {
  std::uint64_t readFor = 0;
  {
    std::lock_guard lock(mutex_);
    if (whole_) return whole_;
    readFor = generation_;
  }
  // Read and encoded outside the lock; the table has its own.
  const std::vector<names::NamedHost> hosts = table_.all();
  std::string text;
  json::writeNamesMessage(text, hosts);
  auto message = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(mutex_);
  // Changes taken meanwhile may be missing from it; the next caller reads
  // the table again.
  if (generation_ == readFor) whole_ = message;
  return message;
}

Message NameFeed::wholeUnlessEmpty() {
  Message message = whole();
  if (json::namesNothing(*message)) return nullptr;
  return message;
}

std::unordered_map<std::string, std::string> NameFeed::byAddress() const {
  std::unordered_map<std::string, std::string> names;
  const std::vector<names::NamedHost> hosts = table_.all();
  names.reserve(hosts.size());
  for (const names::NamedHost& host : hosts) names.emplace(ipText(host.address), host.name);
  return names;
}

Message NameFeed::takeChanges() {
  const std::vector<names::NamedHost> changes = table_.takeChanges();
  if (changes.empty()) return nullptr;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    whole_.reset();
  }
  changesBuffer_.clear();
  json::writeNamesMessage(changesBuffer_, changes);
  return std::make_shared<const std::string>(changesBuffer_);
}

}  // namespace hostloom::server
