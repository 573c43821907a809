#pragma once
// The page tree held in the executable itself: web/index.html, embedded when
// the program is built, read-only.
#include <optional>
#include <string>
#include <string_view>

#include "server/web_fs.hpp"

namespace hostloom::app {

struct WebFSResult {
  std::optional<server::WebFS> tree;  // set on success
  std::string error;                  // set on failure
};

// The served tree, rooted at web/ so index.html lies at its top.
WebFSResult GetWebFS();

// Forms the tree over a page's bytes; a build without its page has no tree.
// Logs its own line on failure.
WebFSResult formWebFS(std::string_view indexHtml);

}  // namespace hostloom::app
