#include "server/snapshot_leases.hpp"

#include <algorithm>
#include <utility>

#include "server/write_limits.hpp"

namespace hostloom::server {

SnapshotLeases::Lease::Lease(std::shared_ptr<SnapshotLeases> registry, SharedMessage message,
                             std::uint64_t id)
    : registry_(std::move(registry)), message_(std::move(message)), id_(id) {}

SnapshotLeases::Lease::Lease(Lease&& other) noexcept
    : registry_(std::move(other.registry_)), message_(std::move(other.message_)), id_(other.id_) {}

SnapshotLeases::Lease& SnapshotLeases::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Gives back the hold being replaced; without this its id would stay registered and its
    // version counted.
    release();
    registry_ = std::move(other.registry_);
    message_ = std::move(other.message_);
    id_ = other.id_;
  }
  return *this;
}

SnapshotLeases::Lease::~Lease() {
  release();
}

void SnapshotLeases::Lease::release() {
  if (!registry_) return;
  registry_->release(message_, id_);
  registry_.reset();
  message_ = {};
}

SnapshotLeases::SnapshotLeases(std::size_t floorBytes) : floorBytes_(floorBytes) {}

SnapshotLeases::Lease SnapshotLeases::take(SharedMessage snapshot, Abandon abandon) {
  std::vector<Abandon> abandoned;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    auto version = std::ranges::find(versions_, snapshot.identity(), &Version::bytes);
    if (version == versions_.end()) {
      versions_.push_back(Version{snapshot.identity(), snapshot.size(), {}});
      version = std::prev(versions_.end());
    }
    version->writers.emplace(id, std::move(abandon));
    trimToBudget(abandoned);
  }
  // Outside the lock: a writer's callback may end up taking it again.
  for (auto& callback : abandoned) callback();
  return Lease(shared_from_this(), std::move(snapshot), id);
}

void SnapshotLeases::trimToBudget(std::vector<Abandon>& out) {
  if (versions_.empty()) return;
  // With a floor of 10 bytes and versions of 30, 30 and 20, oldest first, the budget is 40: the
  // total falls from 80 to 50 to 20, so both older versions go.
  const std::size_t budget = twoSnapshotsOr(versions_.back().size, floorBytes_);
  // Dropped from the count at once: their writers end as soon as their
  // strands run, and counting them meanwhile would cut further versions.
  while (versions_.size() > 1 && totalLocked() > budget) {
    for (auto& [id, callback] : versions_.front().writers) out.push_back(std::move(callback));
    versions_.erase(versions_.begin());
  }
}

std::size_t SnapshotLeases::totalLocked() const {
  std::size_t total = 0;
  for (const auto& version : versions_) total += version.size;
  return total;
}

void SnapshotLeases::release(const SharedMessage& message, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto version = std::ranges::find(versions_, message.identity(), &Version::bytes);
  // A version given up over the budget is already gone.
  if (version == versions_.end()) return;
  version->writers.erase(id);
  if (version->writers.empty()) versions_.erase(version);
}

std::size_t SnapshotLeases::heldBytes() const {
  std::lock_guard lock(mutex_);
  return totalLocked();
}

std::size_t SnapshotLeases::heldVersions() const {
  std::lock_guard lock(mutex_);
  return versions_.size();
}

}  // namespace hostloom::server
