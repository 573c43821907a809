#include "app/chart_library.hpp"

namespace hostloom::app {

std::optional<server::WebFile> embeddedChartLibrary() {
  return std::nullopt;
}

}  // namespace hostloom::app
