#pragma once
// A capture file shown instead of a live capture (`hostloom FILE`). It is
// opened before anything else starts, so a file that cannot be read ends the
// program before anything is served, and read into the graph through the
// same pipeline hostloom-replay runs: whole, before the page opens, or at the
// file's own pace while pages watch.
//
// What the server sees of it: one interface, the file's name, which a switch
// may name (and nothing else); no capture filter (a file is shown as it was
// captured); and the counters of the reading, with how far it got.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/graph_feed.hpp"
#include "capture/capture_counters.hpp"
#include "capture/capture_handle.hpp"
#include "capture/replay_progress.hpp"
#include "common/result.hpp"
#include "names/name_sink.hpp"
#include "server/interface_selector.hpp"

namespace hostloom::graph {
class Graph;
}  // namespace hostloom::graph

namespace hostloom::app {

class CaptureFileSource {
 public:
  // Opens the file; a paced one is also read through once for its length.
  // The failure starts with the path and carries libpcap's reason.
  static Result<std::unique_ptr<CaptureFileSource>> open(const std::string& path, bool paced);

  CaptureFileSource(std::string path, std::unique_ptr<capture::CaptureHandle> file, bool paced);
  CaptureFileSource(const CaptureFileSource&) = delete;
  CaptureFileSource& operator=(const CaptureFileSource&) = delete;

  bool paced() const noexcept { return paced_; }
  // The file's name without its folders.
  const std::string& name() const noexcept { return name_; }
  capture::ReplayProgress& progress() noexcept { return progress_; }

  // Reads every frame into `g` on the calling thread, then closes the file;
  // logs how it went. Host names the frames carry go to `names`, when
  // given, and each folded batch to `tap`; `secondStarts`, when given, is
  // told each frame's Unix second as it changes. Called once.
  void readInto(graph::Graph& g, names::NameSink* names = nullptr, const RecordTap& tap = {},
                std::function<void(std::int64_t)> secondStarts = {});

  // Valid while this source lives.
  server::InterfaceSelector selector();

 private:
  CaptureOutcome take(const InterfaceSwitch& request) const;
  static CaptureOutcome take(const FilterChange& change);

  std::string path_;
  std::string name_;
  std::unique_ptr<capture::CaptureHandle> file_;
  bool paced_;
  capture::CaptureCounters counters_;
  capture::ReplayProgress progress_;
};

}  // namespace hostloom::app
