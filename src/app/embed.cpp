#include "app/embed.hpp"

#include <cstddef>

#include "common/log.hpp"

// Generated from web/index.html at build time.
extern const unsigned char hostloom_index_html[];
extern const std::size_t hostloom_index_html_size;

namespace hostloom::app {

WebFSResult formWebFS(std::string_view indexHtml) {
  if (indexHtml.empty()) {
    WebFSResult failed{std::nullopt, "web/index.html is missing from the embedded assets"};
    logf("Error creating subdirectory for embedded assets: {}", failed.error);
    return failed;
  }
  return {server::WebFS{indexHtml}, {}};
}

WebFSResult GetWebFS() {
  return formWebFS(std::string_view(reinterpret_cast<const char*>(hostloom_index_html),
                                    hostloom_index_html_size));
}

}  // namespace hostloom::app
