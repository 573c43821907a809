#include "app/collector_source.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace hostloom::app {

server::InterfaceSelector withCollector(server::InterfaceSelector capture,
                                        const flows::FlowCollector* collector) {
  if (collector == nullptr) return capture;
  server::InterfaceSelector joined = capture;
  joined.list = [list = capture.list, collector]() -> Result<std::vector<std::string>> {
    Result<std::vector<std::string>> names = list();
    if (!names) return names;
    for (std::string& source : collector->descriptions()) names->push_back(std::move(source));
    return names;
  };
  joined.request = [request = capture.request, collector](CaptureRequest asked,
                                                          CaptureReply reply) {
    if (const auto* to = std::get_if<InterfaceSwitch>(&asked)) {
      const std::vector<std::string> sources = collector->descriptions();
      if (std::find(sources.begin(), sources.end(), to->description) != sources.end()) {
        reply({CaptureOutcome::Kind::Done, {}});
        return;
      }
    }
    request(std::move(asked), std::move(reply));
  };
  joined.stats = [stats = capture.stats, collector] {
    CaptureStats counts = stats ? stats() : CaptureStats{};
    counts.collector = collector->stats();
    return counts;
  };
  joined.edgeExporters = [collector] { return collector->edgeExporters(); };
  return joined;
}

}  // namespace hostloom::app
