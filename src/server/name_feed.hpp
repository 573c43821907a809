#pragma once
// The name table as pages get it: every 200 ms the names learned or changed
// since the last period go to every page, encoded once; a joining page and
// /names get the whole table, encoded when first asked for after a change
// and shared until the next one.
//
// Taking changes drops the cached whole table before their message is
// broadcast, so a page that joins gets either the table as it was before
// those changes and then their message, or a table that already holds them:
// no name is missed. Used from the delta task, the hub's strand and HTTP
// sessions; one mutex guards the cached table.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "names/name_table.hpp"
#include "server/snapshot_cache.hpp"

namespace hostloom::server {

class NameFeed {
 public:
  explicit NameFeed(names::NameTable& table);
  NameFeed(const NameFeed&) = delete;
  NameFeed& operator=(const NameFeed&) = delete;

  // {"names":{...}} with every name the table holds.
  Message whole();
  // The same, but none while the table names no host: a page then gets no
  // message it did not get before names were learned.
  Message wholeUnlessEmpty();
  // How many hosts the table names.
  std::size_t size() const { return table_.size(); }
  // Every name the table holds, by address text.
  std::unordered_map<std::string, std::string> byAddress() const;
  // {"names":{...}} with the names learned or changed since the last call;
  // none when there are none. Called by one task only.
  Message takeChanges();

 private:
  names::NameTable& table_;
  std::string changesBuffer_;  // takeChanges only
  std::mutex mutex_;           // guards the two below
  Message whole_;              // none once a change was taken
  std::uint64_t generation_ = 0;
};

}  // namespace hostloom::server
