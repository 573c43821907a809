#include <cstddef>
#include <string_view>

#include "app/chart_library.hpp"
#include "app/chart_library_path.hpp"

// Generated from the echarts npm package at build time.
extern const unsigned char hostloom_chart_library[];
extern const std::size_t hostloom_chart_library_size;

namespace hostloom::app {

std::optional<server::WebFile> embeddedChartLibrary() {
  return server::WebFile{kChartLibraryPath,
                         std::string_view(reinterpret_cast<const char*>(hostloom_chart_library),
                                          hostloom_chart_library_size)};
}

}  // namespace hostloom::app
