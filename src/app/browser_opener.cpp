#include "app/browser_opener.hpp"

#include <thread>

#include "app/platform.hpp"
#include "common/log.hpp"

namespace hostloom::app {

void openBrowser(const std::string& url) {
  std::this_thread::sleep_for(kBrowserOpenDelay);
  logln("Opening browser at", url);
  if (const Result<void> opened = platform::openInDefaultBrowser(url); !opened) {
    logf("Warning: could not open browser: {}", opened.error());
    logf("--- Please open this URL in your browser: {} ---", url);
  }
}

void startBrowserOpener(std::string url) {
  // Detached: the process never waits for the browser, and nothing stops it.
  std::thread([url = std::move(url)] { openBrowser(url); }).detach();
}

}  // namespace hostloom::app
