#pragma once
// The last encoded full snapshot. An installed message is never changed, so a
// reader may keep writing it after the next one is installed.
#include <memory>
#include <shared_mutex>
#include <string>

namespace hostloom::server {

using Message = std::shared_ptr<const std::string>;

class EncodedSnapshot;
using Snapshot = std::shared_ptr<const EncodedSnapshot>;

class SnapshotCache {
 public:
  // None until the first refresh.
  Snapshot current() const;
  void install(Snapshot snapshot);

 private:
  mutable std::shared_mutex cacheLock_;
  Snapshot cachedJSON_;
};

}  // namespace hostloom::server
