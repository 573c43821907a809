#pragma once
// The snapshot versions that unfinished writes (a /graph body, a page's first
// message) still hold. A superseded snapshot lives until its last writer ends,
// so stalled readers that each started on another version would each keep
// one alive. Past the budget, the writers of the oldest versions are told to
// give up: ending them frees those versions.
//
// Used from every strand (HTTP sessions, WebSocket sessions); one mutex
// guards the versions. Leases keep the registry alive, since the I/O context
// may destroy a session after the server's state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "server/shared_message.hpp"

namespace hostloom::server {

class SnapshotLeases : public std::enable_shared_from_this<SnapshotLeases> {
 public:
  // Asks a writer to end its write. Called on whichever thread took the lease
  // that went over the budget, never under the registry's lock: it only posts
  // to the writer's own strand.
  using Abandon = std::function<void()>;

  // One writer's hold on one version, given back when destroyed. Used on its
  // writer's strand only.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    explicit operator bool() const { return registry_ != nullptr; }
    // True when this lease holds exactly these bytes.
    bool holds(const SharedMessage& message) const {
      return registry_ && message_.identity() == message.identity();
    }

   private:
    friend class SnapshotLeases;
    Lease(std::shared_ptr<SnapshotLeases> registry, SharedMessage message, std::uint64_t id);
    void release();

    std::shared_ptr<SnapshotLeases> registry_;
    SharedMessage message_;  // keeps the version's address unique while leased
    std::uint64_t id_ = 0;
  };

  // Versions are held up to twice the newest one's size, never less than
  // `floorBytes`; the newest version is never given up (the cache holds it
  // anyway, so ending its writers would free nothing).
  explicit SnapshotLeases(std::size_t floorBytes);
  SnapshotLeases(const SnapshotLeases&) = delete;
  SnapshotLeases& operator=(const SnapshotLeases&) = delete;

  // A hold on `snapshot` for one write. When the versions held now exceed the
  // budget, the oldest are dropped from the count and their writers'
  // `abandon` is called before this returns.
  Lease take(SharedMessage snapshot, Abandon abandon);

  std::size_t heldBytes() const;
  std::size_t heldVersions() const;

 private:
  // Order of first lease stands for age: a writer leases what the cache holds
  // at that moment, so a version is first leased before any newer one but for
  // a race of a few instructions around an install.
  struct Version {
    const void* bytes = nullptr;
    std::size_t size = 0;
    std::map<std::uint64_t, Abandon> writers;
  };

  void release(const SharedMessage& message, std::uint64_t id);
  // Under mutex_: moves the callbacks of every version dropped into `out`.
  void trimToBudget(std::vector<Abandon>& out);
  std::size_t totalLocked() const;

  const std::size_t floorBytes_;
  mutable std::mutex mutex_;       // guards everything below
  std::vector<Version> versions_;  // oldest first
  std::uint64_t nextId_ = 1;
};

}  // namespace hostloom::server
