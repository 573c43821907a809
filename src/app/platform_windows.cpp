#include <windows.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <thread>
#include <utility>

#include "app/platform.hpp"
#include "app/windows_text.hpp"

namespace hostloom::app::platform {

std::filesystem::path temporaryDirectory() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (length > dir.size()) {  // too small: length is the size it needs
    dir.resize(length);
    length = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  }
  dir.resize(length <= dir.size() ? length : 0);
  // "C:\" keeps its separator: "C:" alone names the drive's current folder.
  const auto isDriveRoot = [&dir] { return dir.size() == 3 && dir[1] == L':'; };
  while (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/') && !isDriveRoot()) {
    dir.pop_back();
  }
  return dir;
}

std::filesystem::path perUserDirectory() {
  return temporaryDirectory();
}

std::filesystem::path logDirectory() {
  return temporaryDirectory();
}

Result<int> openForAppend(const std::filesystem::path& path) {
  // Append-only access: every write lands at the end, even from two runs
  // at once.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return failure(fmt::format("open {}: {}", pathText(path), windows::errorText(code)));
  }
  // A pipe or a device under that name could stall every thread that logs.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return failure(fmt::format("open {}: not a regular file; remove it", pathText(path)));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return failure(fmt::format("open {}: cannot make a descriptor", pathText(path)));
  }
  return fd;
}

namespace {

// ShellExecuteW may hand the URL to a shell extension that is activated
// through COM, so the calling thread joins a single-threaded apartment for
// the call, as the shell asks of its callers.
class ComApartment {
 public:
  ComApartment()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }

 private:
  HRESULT result_;
};

}  // namespace

namespace {

std::function<void()>& stopAction() {
  static std::function<void()> action;
  return action;
}

std::atomic<bool>& stopping() {
  static std::atomic<bool> started{false};
  return started;
}

// Runs on a thread the console starts for each event. For a console close the
// process is ended as soon as this returns, so it never returns: `stop` ends
// the process itself, and a second event just waits for that.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (!stopping().exchange(true)) stopAction()();
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

void holdStopRequests() {}

void onStopRequest(std::function<void()> stop) {
  stopAction() = std::move(stop);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void requestStop() {
  // On a thread of its own, as the console's events come.
  std::thread([] {
    if (!stopping().exchange(true)) stopAction()();
  }).detach();
}

std::optional<std::uint64_t> raiseDescriptorLimit() {
  return std::nullopt;  // sockets are handles, bounded only by memory
}

Result<void> openInDefaultBrowser(const std::string& url) {
  const std::wstring target = windows::toWide(url);
  const ComApartment apartment;
  ::SetLastError(ERROR_SUCCESS);
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const auto code = reinterpret_cast<INT_PTR>(result);
  if (code > 32) return {};
  const DWORD lastError = ::GetLastError();
  if (lastError != ERROR_SUCCESS) return failure(windows::errorText(lastError));
  return failure(fmt::format("ShellExecute failed with code {}", code));
}

}  // namespace hostloom::app::platform
