// Runs under Wine, started by wine_test with wpcap.dll disabled through the
// prefix's DllOverrides key. Checks, within one process, that every capture
// operation tries to load the library again: while it is disabled listing
// and opening fail with the load error; once this program lifts the
// override, the next listing succeeds. Prints what went wrong and exits 1.
#include <windows.h>

#include <cstdio>
#include <string>

#include "capture/pcap_api.hpp"

namespace {

constexpr const char* kLoadFailure = "couldn't load wpcap.dll";
int failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::printf("FAILED: %s\n", what.c_str());
  ++failures;
}

bool allowWpcap() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool deleted = ::RegDeleteValueW(key, L"wpcap") == ERROR_SUCCESS;
  ::RegCloseKey(key);
  return deleted;
}

}  // namespace

int main() {
  using namespace hostloom::capture::pcapi;
  const auto whileDisabled = findAllDevices();
  check(!whileDisabled.ok() && whileDisabled.error() == kLoadFailure,
        "listing while wpcap.dll is disabled: " +
            (whileDisabled.ok() ? std::string("no failure") : whileDisabled.error()));
  const auto openWhileDisabled = openLive("lo", LiveSettings{1024, false, 10});
  check(!openWhileDisabled.ok() && openWhileDisabled.error() == kLoadFailure,
        "opening while wpcap.dll is disabled: " +
            (openWhileDisabled.ok() ? std::string("no failure") : openWhileDisabled.error()));

  check(allowWpcap(), "cannot lift the wpcap override");
  const auto onceAllowed = findAllDevices();
  check(onceAllowed.ok(), "listing once wpcap.dll can be loaded: " +
                              (onceAllowed.ok() ? std::string() : onceAllowed.error()));
  check(onceAllowed.ok() && *onceAllowed != nullptr,
        "no device listed once wpcap.dll can be loaded");
  if (failures == 0) std::printf("ok\n");
  return failures == 0 ? 0 : 1;
}
