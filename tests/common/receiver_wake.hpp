#pragma once
// Ends a record queue receiver's wait the way its deadline would, for a test
// that drives the batcher's ticker by hand.
#include "capture/packet_info_chan.hpp"

namespace hostloom::testing {

class ReceiverWake {
 public:
  static void wake(capture::PacketInfoChan& chan) { chan.wakeReceiver(); }
};

}  // namespace hostloom::testing
