#include "app/embed.hpp"

#include <cstddef>

#include "app/chart_library.hpp"
#include "common/log.hpp"

// Joined from web/shell.html and its parts at build time.
extern const unsigned char hostloom_index_html[];
extern const std::size_t hostloom_index_html_size;

namespace hostloom::app {

Result<server::WebFS> formWebFS(std::string_view indexHtml,
                                std::optional<server::WebFile> chartLibrary) {
  if (indexHtml.empty()) {
    constexpr std::string_view kMissing = "web/index.html is missing from the embedded assets";
    logf("Error creating subdirectory for embedded assets: {}", kMissing);
    return failure(std::string(kMissing));
  }
  return server::WebFS{indexHtml, chartLibrary};
}

Result<server::WebFS> GetWebFS() {
  return formWebFS(std::string_view(reinterpret_cast<const char*>(hostloom_index_html),
                                    hostloom_index_html_size),
                   embeddedChartLibrary());
}

}  // namespace hostloom::app
