// Hostloom: shows live which hosts talk to which, in a page served on a
// loopback port. No arguments, no configuration.
#include "app/startup.hpp"

int main() {
  hostloom::app::runHostloom();
}
