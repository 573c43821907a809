#include "capture/pcap_api.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "capture/pcap_error_text.hpp"
#include "common/file_kind.hpp"

namespace hostloom::capture::pcapi {

static_assert(kNoMoreFrames == PCAP_ERROR_BREAK);

void DeviceListDeleter::operator()(pcap_if_t* devices) const noexcept {
  pcap_freealldevs(devices);
}

Result<DeviceList> findAllDevices() {
  char error[kErrorBufferSize] = {};
  pcap_if_t* head = nullptr;
  if (pcap_findalldevs(&head, error) < 0) return failure(errorText(error));
  return DeviceList(head);
}

void HandleDeleter::operator()(pcap_t* handle) const noexcept {
  pcap_close(handle);
}

static_assert(kStatusError == PCAP_ERROR && kStatusNoSuchDevice == PCAP_ERROR_NO_SUCH_DEVICE &&
              kStatusPermissionDenied == PCAP_ERROR_PERM_DENIED &&
              kStatusPromiscuousPermissionDenied == PCAP_ERROR_PROMISC_PERM_DENIED);

// The ring hands frames over a block at a time, and a block goes once it is
// full or handOverMs old. Our reads wake every wakeUpMs on their own
// (waitForFrames), so the hand-over may be slower than the wake-up: blocks
// then fill before they go, and the ring holds that much more while the
// reader is behind.
Result<Handle> openLive(const std::string& device, const LiveSettings& settings) {
  char error[kErrorBufferSize] = {};
  Handle handle(pcap_create(device.c_str(), error));
  if (!handle) return failure(errorText(error));
  pcap_t* p = handle.get();
  const int handOverMs = settings.handOverMs > 0 ? settings.handOverMs : settings.wakeUpMs;
  int status = pcap_set_snaplen(p, settings.snapshotLength);
  if (status == 0) status = pcap_set_promisc(p, settings.promiscuous ? 1 : 0);
  if (status == 0) status = pcap_set_timeout(p, handOverMs);
  if (status == 0 && settings.bufferBytes > 0)
    status = pcap_set_buffer_size(p, settings.bufferBytes);
  if (status == 0) status = pcap_activate(p);
  // A positive status is a warning: the handle captures.
  if (status < 0) {
    return failure(activationError(device, status, pcap_statustostr(status), pcap_geterr(p)));
  }
  return handle;
}

Result<DropCounts> dropCounts(pcap_t* handle) {
  pcap_stat counted{};
  if (pcap_stats(handle, &counted) != 0) return failure(pcap_geterr(handle));
  return DropCounts{counted.ps_drop, counted.ps_ifdrop};
}

namespace {

// Opened without waiting, and only a regular file is read: a FIFO nobody
// writes to would otherwise hold the open (and every stop request) forever,
// and a file is read twice, once to measure it.
Result<std::FILE*> openRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failure(path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string why =
        S_ISREG(info.st_mode)
            ? std::strerror(errno)
            : "is " + std::string(fileKindText(info.st_mode)) + ", not a regular file";
    ::close(fd);
    return failure(path + ": " + why);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return failure(path + ": " + std::strerror(error));
  }
  return stream;
}

}  // namespace

Result<OfflineFile> openOffline(const std::string& path, std::size_t bufferBytes) {
  Result<std::FILE*> opened = openRegularFile(path);
  if (!opened) return failure(opened.error());
  std::FILE* stream = *opened;
  OfflineFile file;
  file.buffer = std::make_unique<char[]>(bufferBytes);
  std::setvbuf(stream, file.buffer.get(), _IOFBF, bufferBytes);
  char error[kErrorBufferSize] = {};
  // On success the handle owns the stream and closes it with pcap_close.
  pcap_t* handle = pcap_fopen_offline(stream, error);
  if (!handle) {
    std::fclose(stream);
    return failure(path + ": " + errorText(error));
  }
  file.handle.reset(handle);
  return file;
}

int datalink(pcap_t* handle) {
  return pcap_datalink(handle);
}

namespace {

// A compiled program is libpcap's to free, also when installing it failed.
class CompiledFilter {
 public:
  CompiledFilter() = default;
  CompiledFilter(const CompiledFilter&) = delete;
  CompiledFilter& operator=(const CompiledFilter&) = delete;
  ~CompiledFilter() {
    if (compiled_) pcap_freecode(&program_);
  }

  bool compile(pcap_t* handle, const std::string& expression) {
    compiled_ =
        pcap_compile(handle, &program_, expression.c_str(), /*optimize=*/1, kNetmaskUnknown) == 0;
    return compiled_;
  }
  bpf_program* program() { return &program_; }

 private:
  bpf_program program_{};
  bool compiled_ = false;
};

}  // namespace

Result<void> setFilter(pcap_t* handle, const std::string& expression) {
  CompiledFilter filter;
  if (!filter.compile(handle, expression)) return failure(pcap_geterr(handle));
  if (pcap_setfilter(handle, filter.program()) != 0) return failure(pcap_geterr(handle));
  return {};
}

Result<void> checkFilter(pcap_t* handle, const std::string& expression) {
  CompiledFilter filter;
  if (!filter.compile(handle, expression)) return failure(pcap_geterr(handle));
  return {};
}

namespace {

static_assert(sizeof(FilterInstruction) == 8, "the layout of struct bpf_insn");

std::vector<FilterInstruction> instructionsOf(const bpf_program& program) {
  std::vector<FilterInstruction> instructions(program.bf_len);
  if (program.bf_len > 0) {
    std::memcpy(static_cast<void*>(instructions.data()), program.bf_insns,
                program.bf_len * sizeof(FilterInstruction));
  }
  return instructions;
}

}  // namespace

Result<FilterProgram> compileFilter(int linkType, int snapshotLength,
                                    const std::string& expression) {
  const Handle dead(pcap_open_dead(linkType, snapshotLength));
  if (!dead) return failure("libpcap could not make a handle to compile the filter with");
  CompiledFilter filter;
  if (!filter.compile(dead.get(), expression)) return failure(pcap_geterr(dead.get()));
  return FilterProgram{instructionsOf(*filter.program()), {}, {}};
}

Result<void> installFilter(pcap_t* handle, const FilterProgram& program) {
  // libpcap copies the program; it only reads what it is given.
  std::vector<FilterInstruction> copy = program.instructions;
  bpf_program installed{static_cast<unsigned>(copy.size()),
                        reinterpret_cast<bpf_insn*>(copy.data())};
  if (pcap_setfilter(handle, &installed) != 0) return failure(pcap_geterr(handle));
  return {};
}

Result<void> checkFilter(int linkType, int snapshotLength, const std::string& expression) {
  const Handle dead(pcap_open_dead(linkType, snapshotLength));
  if (!dead) return failure("libpcap could not make a handle to compile the filter with");
  return checkFilter(dead.get(), expression);
}

Result<void> prepareTimedReads(pcap_t* handle) {
  char error[kErrorBufferSize] = {};
  if (pcap_setnonblock(handle, 1, error) < 0) return failure(errorText(error));
  return {};
}

void waitForFrames(pcap_t* handle, int timeoutMs) {
  const int fd = pcap_get_selectable_fd(handle);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return;
  }
  pollfd readable{fd, POLLIN, 0};
  ::poll(&readable, 1, timeoutMs);
}

int nextEx(pcap_t* handle, const pcap_pkthdr** header, const unsigned char** data) {
  pcap_pkthdr* mutableHeader = nullptr;
  const int result = pcap_next_ex(handle, &mutableHeader, data);
  *header = mutableHeader;
  return result;
}

std::string lastError(pcap_t* handle) {
  return pcap_geterr(handle);
}

}  // namespace hostloom::capture::pcapi
