#pragma once
// Opens the page in the user's browser once the server is listening. One
// attempt; a failure only tells the user to open the URL by hand.
#include <chrono>
#include <string>

namespace hostloom::app {

// Gives the server a head start before the browser asks for the page.
inline constexpr std::chrono::milliseconds kBrowserOpenDelay{500};

// Starts the opener as a task of its own and returns at once.
void startBrowserOpener(std::string url);

// The opener's body: wait, log, ask the platform, report a failure.
void openBrowser(const std::string& url);

}  // namespace hostloom::app
