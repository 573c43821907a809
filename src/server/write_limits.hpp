#pragma once
// What unfinished writes may keep alive, and how long a dropped page's close
// may take; how long a write may stop is ConnectionDeadlines::writeStall. A
// reader that stops must not hold the server's memory or a socket's kernel
// buffers for longer than these.
#include <chrono>
#include <cstddef>

namespace hostloom::server {

using namespace std::chrono_literals;

struct WriteLimits {
  // A dropped page's close handshake, from its close frame to the socket's end.
  std::chrono::milliseconds closeFrame{3s};
  // Unsent bytes one page may hold: twice the current snapshot, and never
  // less than this, so a small graph's pages are not cut for a burst.
  std::size_t pageBacklogFloor = std::size_t{16} << 20;
  // Snapshot versions held by unfinished writes: twice the newest, and never
  // less than this.
  std::size_t heldSnapshotsFloor = std::size_t{32} << 20;
};

// What a budget of "two snapshots" allows: a page can hold one snapshot and as
// much again of deltas, and one superseded version may finish beside the
// current one.
inline std::size_t twoSnapshotsOr(std::size_t snapshotBytes, std::size_t floor) {
  return snapshotBytes * 2 > floor ? snapshotBytes * 2 : floor;
}

}  // namespace hostloom::server
