#pragma once
// How the server reaches the capture side: the interfaces there are right
// now, the one request it hands over (a switch or a filter change) and how
// that ended, the filter in force and the counters.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/capture_request.hpp"
#include "common/capture_stats.hpp"
#include "common/edge_exporters.hpp"
#include "common/result.hpp"

namespace hostloom::server {

struct InterfaceSelector {
  // The interface descriptions, listed anew on each call; cheap enough for
  // a request.
  std::function<Result<std::vector<std::string>>()> list;
  // Hands a request towards the capture loop. May wait until the loop takes
  // it, so never called on an I/O thread; `reply` may come later.
  std::function<void(CaptureRequest, CaptureReply)> request;
  // The capture filter in force; empty when there is none. Unset: there is
  // no capture filter here; the server answers that there is none and
  // refuses changes without handing them over.
  std::function<std::string()> filterInForce = {};
  // The capture's counters now; any thread may call it, cheaply. Unset: the
  // server answers that nothing is captured.
  std::function<CaptureStats()> stats = {};
  // The description of the interface captured now; none while nothing is.
  // A page that loads shows it rather than moving capture elsewhere. Unset:
  // nothing is captured.
  std::function<std::optional<std::string>()> captured = {};
  // Which flow exporters reported which edges (--collect). Unset: none did.
  std::function<EdgeExporterList()> edgeExporters = {};
};

}  // namespace hostloom::server
