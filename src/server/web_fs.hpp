#pragma once
// The page served at "/", embedded into the executable at build time, and
// what else the page loads from this server.
#include <optional>
#include <string_view>

namespace hostloom::server {

// A file served at `path`; both views have static storage.
struct WebFile {
  std::string_view path;
  std::string_view bytes;
};

struct WebFS {
  std::string_view indexHtml;  // static storage; lives as long as the process
  // None when the page loads its chart library from a CDN.
  std::optional<WebFile> chartLibrary = std::nullopt;
};

}  // namespace hostloom::server
