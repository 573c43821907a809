#pragma once
// A Wine prefix of our own under the build folder, made fresh for each run
// of the suite, so nothing from a user's ~/.wine changes what is tested.
#include <filesystem>
#include <string>
#include <vector>

namespace hostloom::wine {

class WinePrefix {
 public:
  // Removes whatever was at `root`, makes a new prefix there and points
  // WINEPREFIX (and WINEDEBUG=-all) of this process and its children at it.
  explicit WinePrefix(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // Runs a Windows program of the prefix to its end (standard streams on
  // /dev/null); its exit status.
  int run(const std::vector<std::string>& arguments) const;

  // Runs a Windows program of the prefix to its end; its exit status and
  // what it printed (standard error is dropped).
  struct Output {
    int status = -1;
    std::string text;
  };
  Output capture(const std::vector<std::string>& arguments) const;

  // The Linux path of a C: path inside the prefix.
  std::filesystem::path hostPath(const std::string& windowsPath) const;

  // The user's temporary folder as Windows reports it (no trailing
  // separator), and the same folder on the Linux side.
  const std::string& windowsTempDir() const { return windowsTemp_; }
  std::filesystem::path tempDir() const { return hostPath(windowsTemp_); }

  // Makes `windowsPath` (a C: path, UTF-8) the user's temporary folder for
  // programs started from now on, creating it.
  void useTempDir(const std::string& windowsPath);

 private:
  std::filesystem::path root_;
  std::string windowsTemp_;
};

// The command that starts a Windows program: the wine launcher.
inline constexpr const char* kWineLauncher = "/usr/bin/wine";
inline constexpr const char* kWineServer = "/usr/bin/wineserver";

}  // namespace hostloom::wine
