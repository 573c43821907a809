#pragma once
// A veth pair a test makes for itself and removes again, also when the test
// fails: a capture device that can appear, vanish or refuse to open on
// demand. Needs root (CI runs as root). Each end gets an address of its own
// /30 in 198.18.0.0/15, the range set aside for tests, so pairs of parallel
// runs do not meet.
#include <string>

namespace hostloom::testing {

class VethPair {
 public:
  // `up` false leaves the captured end down, so libpcap refuses to open it
  // while it is listed with its address.
  explicit VethPair(bool up = true);
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  // The end a capture is opened on, and its address.
  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  // The far end.
  const std::string& peer() const { return peer_; }
  // An address on the link whose hardware address is set by hand, so
  // datagrams sent to it leave through name() without waiting for ARP.
  const std::string& neighbour() const { return neighbour_; }

  // Takes the far end down: name() stays up and opens, but without a
  // carrier no frame crosses it, the kernel's own included.
  bool takePeerDown();

  // Deletes the pair now (both ends go); false when `ip` refused.
  bool remove();

 private:
  std::string name_;
  std::string peer_;
  std::string address_;
  std::string neighbour_;
  bool present_ = false;
};

// Runs `ip` with `arguments` to its end; true when it exited with status 0.
bool runIp(const std::string& arguments);

}  // namespace hostloom::testing
