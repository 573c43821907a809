#include "capture/frame_intake.hpp"

#include "capture/ignore_reason.hpp"
#include "capture/to_packet_info.hpp"
#include "decode/decoder.hpp"

namespace hostloom::capture {

FrameIntake::FrameIntake(CaptureCounters& counters, names::NameSink* names,
                         names::WhenBehind whenBehind)
    : counters_(counters) {
  if (names != nullptr) names_.emplace(*names, whenBehind);
}

bool FrameIntake::take(std::span<const std::byte> frame, decode::LinkType linkType,
                       PacketInfo& record) {
  counters_.frameRead();
  const decode::DecodedPacket packet = decode::decode(frame, linkType);
  // Names are handed over before the record is queued, so a waiting queue
  // never holds them back.
  if (names_) names_->observeFrame(packet, frame);
  if (toPacketInfo(packet, record)) return true;
  counters_.ignored(ignoreReason(packet));
  return false;
}

}  // namespace hostloom::capture
