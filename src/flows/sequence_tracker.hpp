#pragma once
// Sequence numbers of one observation domain, turned into an estimate of
// the records lost on the way. Exporters disagree on what the number
// counts: RFC 7011 says the data records sent before this message, some
// exporters (softflowd among them) send it counting this message's records
// too, and NetFlow v9 counts messages. So a message is only a loss when no
// reading explains it, a number that goes back is an exporter restart or a
// late message, and neither is ever an error.
#include <cstdint>

namespace hostloom::flows {

class SequenceTracker {
 public:
  enum class Counts : std::uint8_t { Records, Messages };
  explicit SequenceTracker(Counts counts = Counts::Records) noexcept : counts_(counts) {}

  // One message's sequence number and the data records it carried (of
  // them, those decoded; `complete` is false when some set could not be
  // read, so its count is not known). Returns the records estimated lost
  // since the previous message.
  std::uint64_t observe(std::uint32_t sequence, std::uint32_t records, bool complete) noexcept;

  // Times the numbers went back (restart, or a message arriving late).
  std::uint64_t restarts() const noexcept { return restarts_; }

 private:
  std::uint64_t lossBetween(std::uint32_t step) noexcept;

  enum class Reading : std::uint8_t { Unknown, Before, Including };
  Counts counts_;
  Reading reading_ = Reading::Unknown;
  bool seen_ = false;
  bool lastComplete_ = false;
  std::uint32_t last_ = 0;
  std::uint32_t lastRecords_ = 0;
  std::uint32_t records_ = 0;  // of the message being observed
  std::uint64_t restarts_ = 0;
};

}  // namespace hostloom::flows
