#pragma once
// The one way a captured frame comes in, for live capture and capture files
// alike: counted as read, decoded, its name payload handed to the name
// reader, and made a record, or counted as left out with the reason.
//
//   frame --decode--> DecodedPacket --+--> name hand-off (payloads that may carry names)
//                                     +--> PacketInfo, or an ignore reason in the counters
#include <cstdint>
#include <optional>
#include <span>

#include "capture/capture_counters.hpp"
#include "common/packet_info.hpp"
#include "decode/decoded_packet.hpp"
#include "names/name_hand_off.hpp"
#include "names/name_sink.hpp"

namespace hostloom::capture {

class FrameIntake {
 public:
  // Counts into `counters`, which must outlive this. Names go to `names`,
  // when given, from a name reading thread of the intake's own; `whenBehind`
  // says what a frame does when that thread has no room for its payload.
  FrameIntake(CaptureCounters& counters, names::NameSink* names, names::WhenBehind whenBehind);

  // Takes one frame of a `linkType` link. False, with `record` unspecified,
  // when the frame gives no record.
  bool take(std::span<const std::byte> frame, decode::LinkType linkType, PacketInfo& record);

  // Name payloads left unread so far because the reader had no room.
  std::uint64_t namesDropped() const noexcept { return names_ ? names_->dropped() : 0; }

  // Every name payload taken so far is in the sink once this returns; the
  // names of later frames are not read.
  void finishNames() { names_.reset(); }

 private:
  CaptureCounters& counters_;
  std::optional<names::NameHandOff> names_;  // none: names are not read
};

}  // namespace hostloom::capture
