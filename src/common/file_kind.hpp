#pragma once
// What stands at a path that is not a regular file, in the words a refusal
// uses ("is a FIFO, not a regular file"). POSIX only.
#include <sys/stat.h>

#include <string_view>

namespace hostloom {

inline std::string_view fileKindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

}  // namespace hostloom
