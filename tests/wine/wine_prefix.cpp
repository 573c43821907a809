#include "wine_prefix.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "e2e_support.hpp"

namespace hostloom::wine {

namespace fs = std::filesystem;

WinePrefix::WinePrefix(fs::path root) : root_(std::move(root)) {
  fs::remove_all(root_);
  fs::create_directories(root_);
  ::setenv("WINEPREFIX", root_.c_str(), 1);
  ::setenv("WINEDEBUG", "-all", 1);
  // A second hostloom in the same prefix would share its log; each test
  // waits for its own process, and wineserver lingers only seconds.
  if (e2e::runToEnd({kWineLauncher, "wineboot", "--init"}) != 0) {
    throw std::runtime_error("wineboot failed in " + root_.string());
  }
  // wineboot returns before the prefix is settled; a program started
  // meanwhile can die at once.
  e2e::runToEnd({kWineServer, "--wait"});
  std::string temp = capture({"cmd", "/c", "echo %TEMP%"}).text;
  while (!temp.empty() && (temp.back() == '\n' || temp.back() == '\r')) temp.pop_back();
  if (temp.size() < 3 || temp.compare(0, 3, "C:\\") != 0) {
    throw std::runtime_error("unexpected TEMP from Wine: " + temp);
  }
  windowsTemp_ = temp;
}

void WinePrefix::useTempDir(const std::string& windowsPath) {
  fs::create_directories(hostPath(windowsPath));
  for (const char* name : {"TEMP", "TMP"}) {
    const int status =
        run({"reg", "add", "HKEY_CURRENT_USER\\Environment", "/v", name, "/d", windowsPath, "/f"});
    if (status != 0) throw std::runtime_error(std::string("cannot set ") + name + " in Wine");
  }
  windowsTemp_ = windowsPath;
}

int WinePrefix::run(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{kWineLauncher};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return e2e::runToEnd(command);
}

namespace {

std::string shellQuoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

WinePrefix::Output WinePrefix::capture(const std::vector<std::string>& arguments) const {
  std::string line = kWineLauncher;
  // Two appends, not " " + string: gcc 12 at -O3 reports a false overlap
  // (-Wrestrict) inside that operator+.
  for (const std::string& word : arguments) {
    line += ' ';
    line += shellQuoted(word);
  }
  line += " 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + line);
  Output out;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.text.append(buffer, n);
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

fs::path WinePrefix::hostPath(const std::string& windowsPath) const {
  std::string rest = windowsPath.substr(3);  // after "C:\"
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return root_ / "drive_c" / rest;
}

}  // namespace hostloom::wine
