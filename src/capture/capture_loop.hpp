#pragma once
// The capture loop: owns the single live capture, turns frames into
// PacketInfo records for the batcher, and switches interfaces on request.
//
//   libpcap --frame--> capture loop --PacketInfo--> PacketInfoChan --> batcher --> Graph
//                          ^    |
//   /set-interface, /set-filter --CaptureRequestChan (hand-off), and back: how it ended
//
// Every thread, queue and lock of the program, and who waits for whom:
// docs/architecture.md.
#include <functional>
#include <string>

#include "capture/capture_counters.hpp"
#include "capture/capture_filter.hpp"
#include "capture/capture_request_chan.hpp"
#include "capture/interface_names.hpp"
#include "capture/packet_info_chan.hpp"
#include "names/name_sink.hpp"

namespace hostloom::capture {

// How a capture loop starts, and what it reports to.
struct CaptureSettings {
  std::string initialDevice;
  // Where descriptions are looked up.
  std::reference_wrapper<const InterfaceTable> interfaces = windowsInterfaceMap;
  // Every handle the loop opens gets it; its user part changes on request.
  CaptureFilter filter = {};
  // Where the host names the frames carry go, from a name reading thread of
  // the loop's own, a few milliseconds after their frames; what that thread
  // has no room for is left unread. None: names are not read.
  names::NameSink* names = nullptr;
  // What the loop reads, queues and leaves out; none: not counted. Must
  // outlive the loop.
  CaptureCounters* counters = nullptr;
};

// Runs until requestChan is closed, which the program does on a stop
// request. Records sent once packetInfoChan is closed are dropped.
void startPacketCapture(CaptureRequestChan& requestChan, PacketInfoChan& packetInfoChan,
                        const CaptureSettings& settings);

}  // namespace hostloom::capture
