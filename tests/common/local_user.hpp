#pragma once
// A local account made for one test run (its name carries the pid) and
// removed after, and a way to run a piece of a test as that user: the body
// runs in a child process that has become the user, and what it returns
// comes back as text. Needs root; `made()` says whether it worked.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace hostloom::testing {

class LocalUser {
 public:
  explicit LocalUser(const std::string& prefix);
  LocalUser(const LocalUser&) = delete;
  LocalUser& operator=(const LocalUser&) = delete;
  ~LocalUser();

  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // What `body` returned in a child running as this user, its groups cleared;
  // nothing when the child failed or outlived `limit`.
  std::optional<std::string> run(const std::function<std::string()>& body,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

}  // namespace hostloom::testing
