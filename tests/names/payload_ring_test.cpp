#include "names/payload_ring.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace hostloom::names::testing {
namespace {

using Payload = std::vector<std::byte>;
using Drained = std::vector<std::pair<NamePayload, Payload>>;

// Bytes that tell payloads apart and show a shifted or torn copy.
Payload payloadOf(std::size_t size, unsigned seed) {
  Payload bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte(static_cast<unsigned>(i * 7 + seed));
  return bytes;
}

Drained drainAll(PayloadRing& ring) {
  Drained out;
  ring.drain([&out](NamePayload kind, std::span<const std::byte> bytes) {
    out.emplace_back(kind, Payload(bytes.begin(), bytes.end()));
  });
  return out;
}

TEST(PayloadRing, GivesBackEachPayloadWholeAndInOrder) {
  PayloadRing ring(0);
  Drained pushed;
  unsigned seed = 0;
  for (const std::size_t size : std::initializer_list<std::size_t>{0, 1, 7, 8, 9, 63, 512, 1500,
                                                                   PayloadRing::kLargestPayload}) {
    const NamePayload kind = seed % 2 ? NamePayload::Dhcp : NamePayload::Dns;
    pushed.emplace_back(kind, payloadOf(size, ++seed));
    ASSERT_TRUE(ring.tryPush(kind, pushed.back().second)) << size;
  }
  EXPECT_EQ(drainAll(ring), pushed);
  EXPECT_TRUE(ring.empty());
}

TEST(PayloadRing, HoldsTheLargestPayloadTwiceAtLeast) {
  PayloadRing ring(0);
  const Payload largest = payloadOf(PayloadRing::kLargestPayload, 1);
  EXPECT_TRUE(ring.tryPush(NamePayload::Dns, largest));
  EXPECT_TRUE(ring.tryPush(NamePayload::Dns, largest));
  EXPECT_FALSE(ring.tryPush(NamePayload::Dns, Payload(ring.capacity() / 2)));
}

TEST(PayloadRing, RefusesWhatIsLongerThanAnyMessage) {
  PayloadRing ring(0);
  EXPECT_FALSE(ring.tryPush(NamePayload::Dns, Payload(PayloadRing::kLargestPayload + 1)));
  EXPECT_TRUE(ring.empty());
}

// Sizes that do not divide the buffer, so payloads meet its end at every
// offset and skip the rest of it; what was refused for want of room fits
// once the reader has freed it.
TEST(PayloadRing, WrapsAroundItsEndAndRefusesOnlyWhileFull) {
  PayloadRing ring(0);
  Drained pushed;
  Drained drained;
  unsigned seed = 0;
  std::size_t refusals = 0;
  for (int round = 0; round < 200; ++round) {
    for (const std::size_t size : std::initializer_list<std::size_t>{1000, 4097, 333, 20000, 9}) {
      Payload bytes = payloadOf(size, ++seed);
      while (!ring.tryPush(NamePayload::Dns, bytes)) {
        ++refusals;
        for (auto& entry : drainAll(ring)) drained.push_back(std::move(entry));
        ASSERT_TRUE(ring.empty());
      }
      pushed.emplace_back(NamePayload::Dns, std::move(bytes));
    }
  }
  for (auto& entry : drainAll(ring)) drained.push_back(std::move(entry));
  EXPECT_GT(refusals, 10u);
  EXPECT_EQ(drained, pushed);
}

}  // namespace
}  // namespace hostloom::names::testing
