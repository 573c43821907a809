// Windows: wpcap.dll (Npcap) is not linked but loaded at run time, so the
// program starts, and says why capture is impossible, on machines without
// Npcap. The library is looked for only in System32\Npcap and System32, never
// in the working or executable directory, so a planted wpcap.dll is not
// picked up.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "capture/pcap_api.hpp"
#include "capture/pcap_error_text.hpp"

namespace hostloom::capture::pcapi {
namespace {

constexpr const char* kLoadFailure = "couldn't load wpcap.dll";

struct WpcapFunctions {
  int (*findalldevs)(pcap_if_t**, char*) = nullptr;
  void (*freealldevs)(pcap_if_t*) = nullptr;
  pcap_t* (*create)(const char*, char*) = nullptr;
  int (*set_snaplen)(pcap_t*, int) = nullptr;
  int (*set_promisc)(pcap_t*, int) = nullptr;
  int (*set_timeout)(pcap_t*, int) = nullptr;
  int (*set_buffer_size)(pcap_t*, int) = nullptr;
  int (*activate)(pcap_t*) = nullptr;
  int (*setnonblock)(pcap_t*, int, char*) = nullptr;
  const char* (*statustostr)(int) = nullptr;
  int (*stats)(pcap_t*, pcap_stat*) = nullptr;
  pcap_t* (*open_offline)(const char*, char*) = nullptr;
  pcap_t* (*open_dead)(int, int) = nullptr;
  int (*datalink)(pcap_t*) = nullptr;
  int (*next_ex)(pcap_t*, pcap_pkthdr**, const unsigned char**) = nullptr;
  char* (*geterr)(pcap_t*) = nullptr;
  void (*close)(pcap_t*) = nullptr;
  int (*compile)(pcap_t*, bpf_program*, const char*, int, std::uint32_t) = nullptr;
  int (*setfilter)(pcap_t*, bpf_program*) = nullptr;
  void (*freecode)(bpf_program*) = nullptr;
};

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& function) {
  const FARPROC address = ::GetProcAddress(module, name);
  // GetProcAddress hands back a generic pointer; the exported function has
  // the signature declared above.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return function != nullptr;
}

bool resolveAll(HMODULE module, WpcapFunctions& f) {
  return resolve(module, "pcap_findalldevs", f.findalldevs) &&
         resolve(module, "pcap_freealldevs", f.freealldevs) &&
         resolve(module, "pcap_create", f.create) &&
         resolve(module, "pcap_set_snaplen", f.set_snaplen) &&
         resolve(module, "pcap_set_promisc", f.set_promisc) &&
         resolve(module, "pcap_set_timeout", f.set_timeout) &&
         resolve(module, "pcap_set_buffer_size", f.set_buffer_size) &&
         resolve(module, "pcap_activate", f.activate) &&
         resolve(module, "pcap_setnonblock", f.setnonblock) &&
         resolve(module, "pcap_statustostr", f.statustostr) &&
         resolve(module, "pcap_stats", f.stats) &&
         resolve(module, "pcap_open_offline", f.open_offline) &&
         resolve(module, "pcap_open_dead", f.open_dead) &&
         resolve(module, "pcap_datalink", f.datalink) &&
         resolve(module, "pcap_next_ex", f.next_ex) && resolve(module, "pcap_geterr", f.geterr) &&
         resolve(module, "pcap_close", f.close) && resolve(module, "pcap_compile", f.compile) &&
         resolve(module, "pcap_setfilter", f.setfilter) &&
         resolve(module, "pcap_freecode", f.freecode);
}

std::wstring npcapFolder() {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(system, length) + L"\\Npcap";
}

// Npcap keeps wpcap.dll and the Packet.dll it needs in System32\Npcap; the
// folder is added to the search (it may appear later, when Npcap is
// installed while we run) and the load is restricted to it and System32.
HMODULE loadWpcap() {
  static bool folderAdded = false;
  if (!folderAdded) {
    const std::wstring folder = npcapFolder();
    folderAdded = !folder.empty() && ::AddDllDirectory(folder.c_str()) != nullptr;
  }
  const DWORD search =
      LOAD_LIBRARY_SEARCH_SYSTEM32 | (folderAdded ? LOAD_LIBRARY_SEARCH_USER_DIRS : 0);
  return ::LoadLibraryExW(L"wpcap.dll", nullptr, search);
}

class Wpcap {
 public:
  // The resolved functions, trying to load the library again if an earlier
  // attempt failed; null while it cannot be loaded.
  const WpcapFunctions* functions() {
    std::lock_guard lock(mutex_);
    if (loaded_) return &functions_;
    HMODULE module = loadWpcap();
    if (module == nullptr) return nullptr;
    WpcapFunctions resolved;
    if (!resolveAll(module, resolved)) {
      ::FreeLibrary(module);
      return nullptr;
    }
    // Kept loaded for the life of the process: handles and device lists
    // point into it.
    functions_ = resolved;
    loaded_ = true;
    return &functions_;
  }

  // Only for calls on a handle or list, which exist only once loaded.
  const WpcapFunctions& loaded() const { return functions_; }

 private:
  std::mutex mutex_;
  bool loaded_ = false;
  WpcapFunctions functions_;
};

Wpcap& wpcap() {
  static Wpcap instance;
  return instance;
}

// The first attempt is made as the process starts.
[[maybe_unused]] const bool firstAttempt = wpcap().functions() != nullptr;

}  // namespace

void DeviceListDeleter::operator()(pcap_if_t* devices) const noexcept {
  wpcap().loaded().freealldevs(devices);
}

Result<DeviceList> findAllDevices() {
  const WpcapFunctions* f = wpcap().functions();
  if (f == nullptr) return failure(kLoadFailure);
  char error[kErrorBufferSize] = {};
  pcap_if_t* head = nullptr;
  if (f->findalldevs(&head, error) < 0) return failure(errorText(error));
  return DeviceList(head);
}

void HandleDeleter::operator()(pcap_t* handle) const noexcept {
  wpcap().loaded().close(handle);
}

// The timeout is given as the wake-up interval, though reads do not block
// (prepareTimedReads); Npcap's buffer is one byte ring with no blocks to
// waste.
Result<Handle> openLive(const std::string& device, const LiveSettings& settings) {
  const WpcapFunctions* f = wpcap().functions();
  if (f == nullptr) return failure(kLoadFailure);
  char error[kErrorBufferSize] = {};
  Handle handle(f->create(device.c_str(), error));
  if (!handle) return failure(errorText(error));
  pcap_t* p = handle.get();
  int status = f->set_snaplen(p, settings.snapshotLength);
  if (status == 0) status = f->set_promisc(p, settings.promiscuous ? 1 : 0);
  if (status == 0) status = f->set_timeout(p, settings.wakeUpMs);
  if (status == 0 && settings.bufferBytes > 0) status = f->set_buffer_size(p, settings.bufferBytes);
  if (status == 0) status = f->activate(p);
  // A positive status is a warning: the handle captures.
  if (status < 0) {
    return failure(activationError(device, status, f->statustostr(status), f->geterr(p)));
  }
  return handle;
}

Result<DropCounts> dropCounts(pcap_t* handle) {
  const WpcapFunctions& f = wpcap().loaded();
  pcap_stat counted{};
  if (f.stats(handle, &counted) != 0) return failure(f.geterr(handle));
  return DropCounts{counted.ps_drop, counted.ps_ifdrop};
}

// wpcap.dll reads the file itself: a stdio stream of ours belongs to another
// C runtime and cannot be handed over, so the buffer size is the library's.
Result<OfflineFile> openOffline(const std::string& path, std::size_t /*bufferBytes*/) {
  const WpcapFunctions* f = wpcap().functions();
  if (f == nullptr) return failure(path + ": " + kLoadFailure);
  char error[kErrorBufferSize] = {};
  pcap_t* handle = f->open_offline(path.c_str(), error);
  if (!handle) return failure(path + ": " + errorText(error));
  OfflineFile file;
  file.handle.reset(handle);
  return file;
}

int datalink(pcap_t* handle) {
  return wpcap().loaded().datalink(handle);
}

namespace {

// A compiled program is the library's to free, also when installing it
// failed.
class CompiledFilter {
 public:
  explicit CompiledFilter(const WpcapFunctions& f) : f_(f) {}
  CompiledFilter(const CompiledFilter&) = delete;
  CompiledFilter& operator=(const CompiledFilter&) = delete;
  ~CompiledFilter() {
    if (compiled_) f_.freecode(&program_);
  }

  bool compile(pcap_t* handle, const std::string& expression) {
    compiled_ =
        f_.compile(handle, &program_, expression.c_str(), /*optimize=*/1, kNetmaskUnknown) == 0;
    return compiled_;
  }
  bpf_program* program() { return &program_; }

 private:
  const WpcapFunctions& f_;
  bpf_program program_{};
  bool compiled_ = false;
};

}  // namespace

Result<void> setFilter(pcap_t* handle, const std::string& expression) {
  const WpcapFunctions& f = wpcap().loaded();
  CompiledFilter filter(f);
  if (!filter.compile(handle, expression)) return failure(f.geterr(handle));
  if (f.setfilter(handle, filter.program()) != 0) return failure(f.geterr(handle));
  return {};
}

Result<void> checkFilter(pcap_t* handle, const std::string& expression) {
  const WpcapFunctions& f = wpcap().loaded();
  CompiledFilter filter(f);
  if (!filter.compile(handle, expression)) return failure(f.geterr(handle));
  return {};
}

Result<void> checkFilter(int linkType, int snapshotLength, const std::string& expression) {
  const WpcapFunctions* f = wpcap().functions();
  if (f == nullptr) return failure(kLoadFailure);
  const Handle dead(f->open_dead(linkType, snapshotLength));
  if (!dead) return failure("libpcap could not make a handle to compile the filter with");
  return checkFilter(dead.get(), expression);
}

Result<FilterProgram> compileFilter(int linkType, int snapshotLength,
                                    const std::string& expression) {
  if (Result<void> checked = checkFilter(linkType, snapshotLength, expression); !checked) {
    return failure(checked.error());
  }
  return FilterProgram{{}, expression, {}};
}

Result<void> installFilter(pcap_t* handle, const FilterProgram& program) {
  if (!program.userPart.empty()) {
    if (Result<void> alone = checkFilter(handle, program.userPart); !alone) return alone;
  }
  return setFilter(handle, program.expression);
}

// A blocking read cannot be trusted to come back: Npcap's ends with its
// timeout, but the wpcap.dll of Wine hands it to the host's libpcap, whose
// ring read waits for the next frame however long that takes, so on an idle
// device a switch or filter request waited for traffic that never came.
// Reads that never block, with the wait our own, come back on both.
Result<void> prepareTimedReads(pcap_t* handle) {
  char error[kErrorBufferSize] = {};
  if (wpcap().loaded().setnonblock(handle, 1, error) < 0) return failure(errorText(error));
  return {};
}

// Npcap's read event would end the wait early, but Wine's wpcap.dll has no
// pcap_getevent, so the wait is a plain sleep: frames gather in the kernel
// buffer meanwhile and the next read takes them all. Windows rounds the sleep
// up to its timer tick, about 16 ms unless a program asked for finer.
void waitForFrames(pcap_t* /*handle*/, int timeoutMs) {
  ::Sleep(static_cast<DWORD>(timeoutMs));
}

int nextEx(pcap_t* handle, const pcap_pkthdr** header, const unsigned char** data) {
  pcap_pkthdr* mutableHeader = nullptr;
  const int result = wpcap().loaded().next_ex(handle, &mutableHeader, data);
  *header = mutableHeader;
  return result;
}

std::string lastError(pcap_t* handle) {
  return wpcap().loaded().geterr(handle);
}

}  // namespace hostloom::capture::pcapi
