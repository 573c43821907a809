#pragma once
// Every call into libpcap goes through this interface. Linux links libpcap
// (pcap_api.cpp); Windows loads wpcap.dll at run time (pcap_api_windows.cpp).
// The capture code above it is the same on both.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/pcap_types.hpp"
#include "common/result.hpp"

namespace hostloom::capture::pcapi {

// nextEx's answer once a capture file has no more frames.
inline constexpr int kNoMoreFrames = -2;

struct DeviceListDeleter {
  void operator()(pcap_if_t* devices) const noexcept;
};
using DeviceList = std::unique_ptr<pcap_if_t, DeviceListDeleter>;

// The list may be empty; a failure carries libpcap's message.
Result<DeviceList> findAllDevices();

struct HandleDeleter {
  void operator()(pcap_t* handle) const noexcept;
};
using Handle = std::unique_ptr<pcap_t, HandleDeleter>;

// How a live handle is opened.
struct LiveSettings {
  int snapshotLength = 0;
  bool promiscuous = false;
  // The longest a read may keep its caller from looking for a stop or a
  // switch (see prepareTimedReads).
  int wakeUpMs = 0;
  // The longest a frame may wait in the kernel before it is handed to us,
  // where the platform lets us choose it apart from wakeUpMs (Linux: the
  // ring hands over whole blocks, each once full or this old).
  int handOverMs = 0;
  // The kernel buffer that holds frames while the reader is behind; 0 keeps
  // libpcap's default.
  int bufferBytes = 0;
};

// A failure carries libpcap's message, worded as pcap_open_live words it.
Result<Handle> openLive(const std::string& device, const LiveSettings& settings);

// What libpcap counted on a live handle since it was opened: frames the
// kernel dropped for want of buffer room, and frames the interface or its
// driver dropped. Both wrap at 2^32.
struct DropCounts {
  unsigned int kernel = 0;
  unsigned int interface = 0;
};
Result<DropCounts> dropCounts(pcap_t* handle);

// Opens a capture file (pcap or pcapng) read through a stdio stream with a
// buffer of `bufferBytes`: libpcap's own reader uses 4 KiB, which makes the
// file read, not the decoding, the bottleneck of an offline run.
// A failure's message starts with the path.
struct OfflineFile {
  std::unique_ptr<char[]> buffer;  // must outlive the stream the handle owns
  Handle handle;                   // declared last: closed first
};
Result<OfflineFile> openOffline(const std::string& path, std::size_t bufferBytes);

int datalink(pcap_t* handle);

// Compiles `expression` for the handle's link type and installs it, in the
// kernel where the platform allows. A failure carries libpcap's message and
// leaves the handle capturing as before.
Result<void> setFilter(pcap_t* handle, const std::string& expression);

// Compiles `expression` for the handle's link type without installing it.
// A failure carries libpcap's message.
Result<void> checkFilter(pcap_t* handle, const std::string& expression);

// The same for a link type when no handle is open.
Result<void> checkFilter(int linkType, int snapshotLength, const std::string& expression);

// A compiled filter as plain instructions (libpcap's struct bpf_insn), so it
// can be made in one place, even another process, and installed on any
// handle of the link type it was compiled for.
struct FilterInstruction {
  std::uint16_t code = 0;
  std::uint8_t jt = 0;
  std::uint8_t jf = 0;
  std::uint32_t k = 0;
};
struct FilterProgram {
  std::vector<FilterInstruction> instructions;
  // Windows: compiled by the handle it is installed on, the user's part
  // alone first, as Wine's wpcap.dll has no handle without a device to
  // compile for and takes only programs it compiled for that handle.
  std::string expression;
  std::string userPart;
};

// Compiles `expression` for a link type. A failure carries libpcap's message.
Result<FilterProgram> compileFilter(int linkType, int snapshotLength,
                                    const std::string& expression);

// Installs a compiled program, in the kernel where the platform allows. A
// failure carries libpcap's message and leaves the handle as it was.
Result<void> installFilter(pcap_t* handle, const FilterProgram& program);

// Makes a live handle's reads return to the caller at least every read
// timeout, also on an idle link, so the reader can look for a stop or a
// switch. Linux libpcap's ring buffer ignores the timeout while nothing
// arrives, and so does Wine's wpcap.dll, which reads through it; so the
// handle is made non-blocking and waitForFrames does the waiting: on Linux
// by polling the handle's descriptor, on Windows by sleeping.
Result<void> prepareTimedReads(pcap_t* handle);

// Waits until frames may be ready to read, or `timeoutMs` has passed.
void waitForFrames(pcap_t* handle, int timeoutMs);

// 1: a packet; 0: read timeout; -2: no more packets; other: error.
int nextEx(pcap_t* handle, const pcap_pkthdr** header, const unsigned char** data);

std::string lastError(pcap_t* handle);

}  // namespace hostloom::capture::pcapi
