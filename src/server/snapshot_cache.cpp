#include "server/snapshot_cache.hpp"

#include <mutex>

namespace hostloom::server {

Message SnapshotCache::current() const {
  std::shared_lock lock(cacheLock_);
  return cachedJSON_;
}

void SnapshotCache::install(Message snapshot) {
  std::unique_lock lock(cacheLock_);
  cachedJSON_.swap(snapshot);
  // The old snapshot, if this was its last holder, is freed after the lock.
}

}  // namespace hostloom::server
