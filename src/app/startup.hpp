#pragma once
// Start-up, strictly in order on the main thread, then serving:
//
//   log file -> interfaces -> Graph -> requestChan, packetInfoChan
//   -> batcher task -> page tree -> server (hub, refresh, delta tasks)
//   -> listener -> URL -> browser opener task -> capture task -> serve
//
// Every failure before serving ends the process with status 1.

#include "app/command_line.hpp"

namespace hostloom::app {

// Runs the program as the command line asks; returns only by ending the
// process.
[[noreturn]] void runHostloom(const CommandLine& line);

}  // namespace hostloom::app
