#pragma once
// The chart library the page loads from this server. Whether there is one is
// chosen when the program is built (HOSTLOOM_EMBED_ECHARTS): one of
// chart_library_embedded.cpp and chart_library_none.cpp is compiled.
#include <optional>

#include "server/web_fs.hpp"

namespace hostloom::app {

// None when the page loads the library from its CDN.
std::optional<server::WebFile> embeddedChartLibrary();

}  // namespace hostloom::app
