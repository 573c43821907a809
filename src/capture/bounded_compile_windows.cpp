#include <future>
#include <memory>
#include <thread>

#include "capture/bounded_compile.hpp"

namespace hostloom::capture {

// No helper process here: the compile runs on a thread of its own, which is
// left to finish on its own when it takes too long. Names may be resolved.
Result<pcapi::FilterProgram> compileBounded(int linkType, int snapshotLength,
                                            const std::string& userPart, const std::string& whole,
                                            const CompileLimits& limits) {
  auto task = std::make_shared<std::packaged_task<Result<pcapi::FilterProgram>()>>(
      [linkType, snapshotLength, userPart, whole]() -> Result<pcapi::FilterProgram> {
        if (!userPart.empty()) {
          Result<pcapi::FilterProgram> alone =
              pcapi::compileFilter(linkType, snapshotLength, userPart);
          if (!alone) return alone;
        }
        return pcapi::compileFilter(linkType, snapshotLength, whole);
      });
  std::future<Result<pcapi::FilterProgram>> compiled = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (compiled.wait_for(limits.time) != std::future_status::ready) {
    return failure("the filter took too long to compile; use a shorter one");
  }
  return compiled.get();
}

}  // namespace hostloom::capture
