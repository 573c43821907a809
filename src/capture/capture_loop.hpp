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
#include <string>

#include "capture/capture_counters.hpp"
#include "capture/capture_filter.hpp"
#include "capture/capture_request_chan.hpp"
#include "capture/interface_names.hpp"
#include "capture/packet_info_chan.hpp"
#include "names/name_sink.hpp"

namespace hostloom::capture {

// Runs until requestChan is closed, which the program does on a stop request.
// Records sent once packetInfoChan is closed are dropped. Descriptions are looked up in
// windowsInterfaceMap. Every handle it opens gets `filter`. Host names the
// frames carry go to `names`, when given, from a name reading thread of the
// loop's own, a few milliseconds after their frames; what that thread has no
// room for is left unread. What it reads, queues and leaves out goes into
// `counters`, when given; they must outlive the loop.
void startPacketCapture(std::string initialDevice, CaptureRequestChan& requestChan,
                        PacketInfoChan& packetInfoChan, const CaptureFilter& filter = {},
                        names::NameSink* names = nullptr, CaptureCounters* counters = nullptr);

// The same loop over a given description table.
void startPacketCapture(std::string initialDevice, CaptureRequestChan& requestChan,
                        PacketInfoChan& packetInfoChan, const InterfaceTable& interfaces,
                        const CaptureFilter& filter = {}, names::NameSink* names = nullptr,
                        CaptureCounters* counters = nullptr);

}  // namespace hostloom::capture
