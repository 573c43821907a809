// The graph as it was: the hosts and conversations of a kept copy of the
// page's counts, with their packet counts then, marked "as of" that moment,
// one click from live. The copy is the page's own (one a minute for ten
// minutes, and the pause); the view says which moment it is, and that hosts
// and conversations the page had not yet seen are not in it.

function showAsOf() {
  if (changeBase === null) return;
  // The view of then is drawn at once, paused or not.
  setPaused(false);
  asOf = changeBase.counts;
  asOfState.hidden = false;
  asOfText.textContent = `as of ${clockText(asOf.at)}`;
  const asked = changeBase.picked !== asOf.at ? ` (asked for ${clockText(changeBase.picked)})` : "";
  asOfText.title = `The page's copy of ${clockText(asOf.at)}${asked}: the page keeps one a minute for ten minutes, so what came between copies or before the page opened is not drawn`;
  forceRedraw();
}

function backToLive() {
  asOf = null;
  asOfState.hidden = true;
  forceRedraw();
}

// What the redraw draws: the copy of then, or the live copy.
function drawnSource() {
  if (asOf === null) return { nodes: Array.from(nodeMap.values()), edges: Array.from(edgeMap.values()) };
  return { nodes: asOf.nodeEntries, edges: asOf.edgeEntries };
}

// Capped by packets then, as the live drawing is by its busiest.
function asOfShown(nodes, edges) {
  if (edges.length <= drawCap) return { nodes, edges };
  const kept = edges.slice().sort((a, b) => b.packets - a.packets).slice(0, drawCap);
  const touched = new Set(kept.flatMap((edge) => [edge.source, edge.target]));
  return { nodes: nodes.filter((node) => touched.has(node.id)), edges: kept };
}
