#include "app/running_instance.hpp"

namespace hostloom::app {

// Not yet on Windows: every --reuse start runs a Hostloom of its own.
Result<std::filesystem::path> runningInstancePath() {
  return failure("one Hostloom per user is not kept track of on Windows");
}

Result<std::variant<RunningInstance, RunningInstance::Elsewhere>> RunningInstance::claim(
    const std::filesystem::path&) {
  return failure("one Hostloom per user is not kept track of on Windows");
}

RunningInstance::RunningInstance(RunningInstance&& other) noexcept : fd_(other.fd_) {}
RunningInstance& RunningInstance::operator=(RunningInstance&& other) noexcept {
  fd_ = other.fd_;
  return *this;
}
RunningInstance::~RunningInstance() = default;

Result<void> RunningInstance::publish(const std::string&) {
  return {};
}

}  // namespace hostloom::app
