/*
 * Sets up what the connections share; the budget and the lease registry are created as shared_ptr,
 * which the registry needs because take calls shared_from_this. The hub stays null here and is set
 * later.
 */
#include "server/server_state.hpp"

namespace hostloom::server {

ServerState::ServerState(graph::Graph& g, InterfaceSelector selector, Message indexPage,
                         std::chrono::milliseconds selectionLimit, ConnectionDeadlines deadlines,
                         std::size_t connectionLimit, WriteLimits writeLimits)
    : graph(g),
      interfaces(std::move(selector)),
      selectionWait(selectionLimit),
      page(std::move(indexPage)),
      deadlines(deadlines),
      connections(std::make_shared<ConnectionBudget>(connectionLimit)),
      writeLimits(writeLimits),
      leases(std::make_shared<SnapshotLeases>(writeLimits.heldSnapshotsFloor)) {}

}  // namespace hostloom::server
