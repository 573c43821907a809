#pragma once
// Host names as pages and /names get them: an object from address text (the
// form node names take in the graph messages) to the learned name.
//   /names body:        {"203.0.113.7":"mail.example.org"}
//   WebSocket message:  {"names":{"203.0.113.7":"mail.example.org"}}
// A page that knows only the graph messages drops the second one: it has no
// "nodes" member and none of the four delta lists.
#include <span>
#include <string>
#include <string_view>

#include "names/name_table.hpp"

namespace hostloom::server::json {

// Appends the object and a line feed.
void writeNameTable(std::string& out, std::span<const names::NamedHost> hosts);

// Appends {"names":{...}} and a line feed.
void writeNamesMessage(std::string& out, std::span<const names::NamedHost> hosts);

// The /names body carried by a names message: the object and a line feed.
std::string nameTableOf(std::string_view namesMessage);

// True for a names message that names no host.
bool namesNothing(std::string_view namesMessage);

}  // namespace hostloom::server::json
