#include "server/json/delta_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostloom::server::json {
namespace {

// A delta with `sizes` entries in its four lists, each entry named by its
// list and position so the parts can be joined back and compared.
graph::GraphDelta deltaOfSizes(const std::size_t (&sizes)[4]) {
  graph::GraphDelta delta;
  for (std::size_t i = 0; i < sizes[0]; ++i)
    delta.AddNodes.emplace_back().ID = "n" + std::to_string(i);
  for (std::size_t i = 0; i < sizes[1]; ++i) {
    delta.UpdateEdges.emplace_back().Source = "e" + std::to_string(i);
  }
  for (std::size_t i = 0; i < sizes[2]; ++i) delta.RemoveNodeIDs.push_back("r" + std::to_string(i));
  for (std::size_t i = 0; i < sizes[3]; ++i)
    delta.RemoveEdgeKeys.push_back("k" + std::to_string(i));
  return delta;
}

// Every entry's name, in the order the page applies them: the lists one
// after the other, each part after the one before.
std::vector<std::string> pageOrder(const std::vector<DeltaPart>& parts) {
  std::vector<std::string> names;
  for (const DeltaPart& part : parts) {
    for (const auto& node : part.addNodes) names.push_back(node.ID);
    for (const auto& edge : part.updateEdges) names.push_back(edge.Source);
    for (const auto& id : part.removeNodeIDs) names.push_back(id);
    for (const auto& key : part.removeEdgeKeys) names.push_back(key);
  }
  return names;
}

struct SplitCase {
  const char* name;
  std::size_t sizes[4];  // addNodes, updateEdges, removeNodeIDs, removeEdgeKeys
  std::size_t maxEntries;
  std::size_t parts;
};

TEST(DeltaParts, PartsAreBoundedNonEmptyAndKeepThePagesOrder) {
  const SplitCase cases[] = {
      {"empty", {0, 0, 0, 0}, 4, 0},
      {"fits", {1, 2, 0, 1}, 4, 1},
      {"exactly full", {0, 4, 0, 0}, 4, 1},
      {"one over", {0, 4, 0, 1}, 4, 2},
      {"a large prune", {0, 0, 3, 10}, 4, 4},
      {"every list, cut across them", {3, 5, 2, 7}, 4, 5},
      {"one entry each", {1, 1, 1, 1}, 1, 4},
      {"a large prune at the real bound", {0, 0, 1000, 200'000}, kMaxDeltaEntries, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const graph::GraphDelta delta = deltaOfSizes(c.sizes);
    const std::vector<DeltaPart> parts = splitDelta(delta, c.maxEntries);
    EXPECT_EQ(parts.size(), c.parts);
    for (const DeltaPart& part : parts) {
      EXPECT_GE(part.entries(), 1u);
      EXPECT_LE(part.entries(), c.maxEntries);
    }
    EXPECT_EQ(pageOrder(parts), pageOrder({wholeDelta(delta)}));
  }
}

TEST(DeltaParts, ADeltaWithinTheBoundIsOnePartOfEverything) {
  const graph::GraphDelta delta = deltaOfSizes({2, 3, 1, 1});
  const std::vector<DeltaPart> parts = splitDelta(delta);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].addNodes.data(), delta.AddNodes.data());
  EXPECT_EQ(parts[0].entries(), 7u);
}

}  // namespace
}  // namespace hostloom::server::json
