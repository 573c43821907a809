#include "capture/bounded_compile.hpp"

namespace hostloom::capture {

// No helper process here, and Wine's wpcap.dll compiles only for an open
// handle: the program is compiled when it is installed on the handle,
// unbounded, and names may be resolved.
Result<pcapi::FilterProgram> compileBounded(int /*linkType*/, int /*snapshotLength*/,
                                            const std::string& userPart, const std::string& whole,
                                            const CompileLimits& /*limits*/) {
  return pcapi::FilterProgram{{}, whole, userPart};
}

}  // namespace hostloom::capture
