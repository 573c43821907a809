#pragma once
// The page tree held in the executable itself: the page joined from web/ when
// the program is built, read-only, and the chart library when the build
// embeds it too.
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "server/web_fs.hpp"

namespace hostloom::app {

// The served tree, rooted at web/ so index.html lies at its top.
Result<server::WebFS> GetWebFS();

// Forms the tree over a page's bytes; a build without its page has no tree.
// Logs its own line on failure.
Result<server::WebFS> formWebFS(std::string_view indexHtml,
                                std::optional<server::WebFile> chartLibrary = std::nullopt);

}  // namespace hostloom::app
