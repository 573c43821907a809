#include "capture/capture_loop.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "capture/capture_handle.hpp"
#include "capture/to_packet_info.hpp"
#include "common/log.hpp"

namespace hostloom::capture {
namespace {

// A failing adapter is retried without limit; the pause keeps that from
// spinning a core.
constexpr std::chrono::milliseconds kReadErrorPause{5};

// Reads frames on the capture thread itself: a switch is taken between two
// frames or between two 10 ms waits for frames, and frames of a closed
// handle are never queued anywhere, so none can reach the graph.
class CaptureLoop {
 public:
  CaptureLoop(InterfaceChan& interfaceChan, PacketInfoChan& packetInfoChan,
              const InterfaceMap& interfaces)
      : interfaceChan_(interfaceChan), packetInfoChan_(packetInfoChan), interfaces_(interfaces) {}

  void run(std::string initialDevice) {
    logf("Selected initial interface: {}", initialDevice);
    currentDesc_ = std::move(initialDevice);
    State state = State::Opening;
    while (state != State::Ended) {
      switch (state) {
        case State::Opening:
          state = opening();
          break;
        case State::Waiting:
          state = waiting();
          break;
        case State::Capturing:
          state = capturing();
          break;
        case State::Ended:
          break;
      }
    }
  }

 private:
  enum class State { Opening, Waiting, Capturing, Ended };

  State opening() {
    std::string deviceToOpen;
    if (const auto found = interfaces_.find(currentDesc_); found != interfaces_.end()) {
      deviceToOpen = found->second;
    } else {
      logf("Error: Could not find system name for description '{}'", currentDesc_);
      deviceToOpen = currentDesc_;
    }
    logf("Attempting to open pcap handle for: {}", deviceToOpen);
    Result<std::unique_ptr<CaptureHandle>> opened = CaptureHandle::open(deviceToOpen);
    if (!opened) {
      logf("Failed to open device {} ({}): {}", currentDesc_, deviceToOpen, opened.error());
      logln("Waiting for new interface selection...");
      return State::Waiting;
    }
    logln("🔴 LIVE Packet capture started on", currentDesc_);
    handle_ = std::move(*opened);
    return State::Capturing;
  }

  State waiting() {
    std::string text;
    if (interfaceChan_.receive(text) == InterfaceChan::Taken::Closed) return endOfRequests();
    currentDesc_ = std::move(text);
    return State::Opening;
  }

  State capturing() {
    for (;;) {
      std::string text;
      switch (interfaceChan_.tryReceive(text)) {
        case InterfaceChan::Taken::Text:
          if (text == currentDesc_) break;  // the page repeats the current choice on load
          logln("🔄 Switching to interface:", text);
          closeHandle();
          currentDesc_ = std::move(text);
          return State::Opening;
        case InterfaceChan::Taken::Closed:
          return endOfRequests();
        case InterfaceChan::Taken::Nothing:
          break;
      }
      switch (readOne()) {
        case CaptureHandle::Read::Packet:
        case CaptureHandle::Read::Interrupted:
          break;
        case CaptureHandle::Read::EndOfData:
          logln("Packet source channel closed.");
          closeHandle();
          return State::Opening;
        case CaptureHandle::Read::Error:
          std::this_thread::sleep_for(kReadErrorPause);
          break;
      }
    }
  }

  CaptureHandle::Read readOne() {
    return handle_->next([this](std::span<const std::byte> frame) { forward(frame); },
                         [this] { return interfaceChan_.senderWaitingOrClosed(); });
  }

  void forward(std::span<const std::byte> frame) {
    if (!toPacketInfo(frame, handle_->linkType(), record_)) return;
    // Waits while the batcher is behind; the backlog stays in libpcap. A
    // closed queue drops the record: the program never closes it, and a test
    // that does closes the request channel first, which ends the loop.
    packetInfoChan_.send(record_);
  }

  State endOfRequests() {
    logln("Interface channel closed. Exiting capture loop.");
    closeHandle();
    return State::Ended;
  }

  void closeHandle() {
    if (handle_) handle_->close();
    handle_.reset();
  }

  InterfaceChan& interfaceChan_;
  PacketInfoChan& packetInfoChan_;
  const InterfaceMap& interfaces_;
  std::string currentDesc_;
  std::unique_ptr<CaptureHandle> handle_;
  PacketInfo record_;  // reused: its buffers circulate through the queue
};

}  // namespace

void startPacketCapture(std::string initialDevice, InterfaceChan& interfaceChan,
                        PacketInfoChan& packetInfoChan) {
  startPacketCapture(std::move(initialDevice), interfaceChan, packetInfoChan, windowsInterfaceMap);
}

void startPacketCapture(std::string initialDevice, InterfaceChan& interfaceChan,
                        PacketInfoChan& packetInfoChan, const InterfaceMap& interfaces) {
  CaptureLoop(interfaceChan, packetInfoChan, interfaces).run(std::move(initialDevice));
}

}  // namespace hostloom::capture
