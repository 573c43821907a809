#pragma once
// Real traffic on the loopback interface, and the check that a running
// hostloom (capturing on it) shows that traffic in /graph and over /ws.
namespace hostloom::e2e {

// Sends one UDP datagram and one TCP segment with data to fresh loopback
// ports, then expects both conversations in the snapshot at /graph and in the
// deltas of a WebSocket opened before the traffic. Fails the current test.
void expectLoopbackTrafficInGraphAndDeltas(int serverPort);

}  // namespace hostloom::e2e
