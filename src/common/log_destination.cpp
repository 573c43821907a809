#include "common/log_destination.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace hostloom::log {
namespace {

long long writeOnce(int fd, std::string_view bytes) {
  for (;;) {
#ifdef _WIN32
    const long long n = ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
    const long long n = ::write(fd, bytes.data(), bytes.size());
#endif
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Where the descriptor's position is, and how long its file is; nothing for
// what is not a regular file.
struct FileEnd {
  long long position = -1;
  long long size = -1;
};

FileEnd fileEnd(int fd) {
#ifdef _WIN32
  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFREG) == 0) return {};
  return {::_lseeki64(fd, 0, SEEK_CUR), info.st_size};
#else
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {::lseek(fd, 0, SEEK_CUR), info.st_size};
#endif
}

bool truncateTo(int fd, long long size) {
#ifdef _WIN32
  // Fails on an append-only handle, as the log file's is on Windows; the
  // caller then closes the fragment with a line feed instead.
  return ::_chsize_s(fd, size) == 0 && ::_lseeki64(fd, size, SEEK_SET) == size;
#else
  // The seek matters only for a descriptor without O_APPEND (standard error
  // sent to a file), whose next write would otherwise leave a hole.
  return ::ftruncate(fd, size) == 0 && ::lseek(fd, size, SEEK_SET) == size;
#endif
}

// A short write carries no error code. When the file system has no room
// left for the rest, a further write would fail with ENOSPC, so that is the
// reason; otherwise (a size limit, a pipe) there is none to give.
int shortWriteCause(int fd, long long unwritten) {
#ifdef _WIN32
  (void)fd;
  (void)unwritten;
  return 0;
#else
  struct stat file {};
  struct statvfs space {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || ::fstatvfs(fd, &space) != 0) return 0;
  const auto room = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
  return room < static_cast<unsigned long long>(unwritten) ? ENOSPC : 0;
#endif
}

}  // namespace

LogDestination::Append LogDestination::append(std::string_view line) {
  std::string withLineFeed;
  std::string_view bytes = line;
  if (fragmentOpen_) {
    withLineFeed.reserve(line.size() + 1);
    withLineFeed += '\n';
    withLineFeed += line;
    bytes = withLineFeed;
  }
  const long long written = writeOnce(fd_, bytes);
  if (written == static_cast<long long>(bytes.size())) {
    fragmentOpen_ = false;
    return {true, 0};
  }
  if (written < 0) return {false, errno};
  const long long unwritten = static_cast<long long>(bytes.size()) - written;
  const int cause = shortWriteCause(fd_, unwritten);
  if (written > 0 && !removeTail(written)) fragmentOpen_ = true;
  return {false, cause};
}

// Cuts off the `length` bytes this write just appended, but only while the
// file still ends with them: a line another process appended since stays.
bool LogDestination::removeTail(long long length) {
  const FileEnd end = fileEnd(fd_);
  if (end.position < length || end.size != end.position) return false;
  return truncateTo(fd_, end.position - length);
}

}  // namespace hostloom::log
