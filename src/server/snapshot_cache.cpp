#include "server/snapshot_cache.hpp"

#include <mutex>

#include "server/encoded_snapshot.hpp"

namespace hostloom::server {

Snapshot SnapshotCache::current() const {
  std::shared_lock lock(cacheLock_);
  return cachedJSON_;
}

void SnapshotCache::install(Snapshot snapshot) {
  std::unique_lock lock(cacheLock_);
  cachedJSON_.swap(snapshot);
  // The old snapshot, if this was its last holder, is freed after the lock.
}

}  // namespace hostloom::server
