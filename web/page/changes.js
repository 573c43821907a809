// What changed since a moment T: hosts and conversations new since then are
// marked, grown ones marked with how much, quiet ones faded, and listed in a
// box sortable by growth. T is the pause, or a moment picked on the timeline:
// the page keeps a copy of its counts once a minute for ten minutes, and a
// moment in the past is compared against the latest copy at or before it,
// which the box's title names.

const KEPT_COUNTS_EVERY_MS = 60000;
const KEPT_COUNTS_FOR_MS = 600000;
const CHANGES_LIST_LINES = 200;

// The timeline's now: the latest second the server kept (a capture file's
// own time while one is shown), or the wall clock before the first answer.
function timelineNow() {
  if (historySeconds.length === 0) return Date.now();
  return Math.max(historySeconds[historySeconds.length - 1].t * 1000, keptCounts.length > 0 ? keptCounts[keptCounts.length - 1].at : 0);
}

// The copy's counts now: packets by edge key, and the host ids; with the
// entries themselves, which the copy replaces rather than changes, so they
// keep their counts of this moment for the "as of" view.
function currentCounts() {
  const edges = new Map();
  for (const [key, edge] of edgeMap) edges.set(key, edge.packets);
  return {
    at: timelineNow(),
    edges,
    nodes: new Set(nodeMap.keys()),
    nodeEntries: Array.from(nodeMap.values()),
    edgeEntries: Array.from(edgeMap.values()),
  };
}

function keepCounts() {
  const now = timelineNow();
  keptCounts.push(currentCounts());
  keptCounts = keptCounts.filter((kept) => now - kept.at <= KEPT_COUNTS_FOR_MS);
  setTimeout(keepCounts, KEPT_COUNTS_EVERY_MS);
}

// The latest kept copy at or before `at`, none when the page has none.
function countsAsOf(at) {
  let found = null;
  for (const kept of keptCounts) if (kept.at <= at) found = kept;
  return found;
}

function compareSince(at, counts) {
  changeBase = { at, picked: at, counts, edges: counts.edges, nodes: counts.nodes };
  forceRedraw();
}

// A moment picked on the timeline (Unix seconds).
function compareSinceSecond(second) {
  const picked = second * 1000;
  const counts = picked >= timelineNow() - 1000 ? currentCounts() : countsAsOf(picked);
  if (counts === null) {
    changesTitle.textContent = `Nothing kept from ${clockText(picked)}: the page keeps a copy once a minute since it opened`;
    changesBox.hidden = false;
    return;
  }
  changeBase = { at: counts.at, picked, counts, edges: counts.edges, nodes: counts.nodes };
  forceRedraw();
}

function stopComparing() {
  changeBase = null;
  changesBox.hidden = true;
  forceRedraw();
}

// Marks change what a dot or a line looks like, so the redraw must not keep
// the last drawing.
function forceRedraw() {
  drawn = { ...drawn, nodes: [], edges: [], large: null };
  isDirty = true;
  renderChanges();
}

function clockText(ms) {
  return new Date(ms).toLocaleTimeString("en-GB", { hour12: false });
}

function edgeChange(key, packets) {
  if (!changeBase.edges.has(key)) return { kind: "new", growth: packets };
  const growth = packets - changeBase.edges.get(key);
  return { kind: growth > 0 ? "grown" : "quiet", growth: Math.max(growth, 0) };
}

function markNodeChange(item) {
  if (!changeBase.nodes.has(item.id)) {
    item.itemStyle = { ...item.itemStyle, borderColor: "#00ff88", borderWidth: 3 };
  }
}

function markEdgeChange(item) {
  const change = edgeChange(edgeKey(item.source, item.target, item.protocol, item.dstPort), item.packets);
  if (change.kind === "quiet") item.lineStyle = { ...item.lineStyle, opacity: 0.12 };
  else item.lineStyle = { ...item.lineStyle, width: change.kind === "new" ? 3 : 2.5, opacity: 1 };
}

// Every conversation and host new or grown since T, by growth or new first.
function changesSince() {
  const rows = [];
  for (const [key, edge] of edgeMap) {
    const change = edgeChange(key, edge.packets);
    if (change.kind !== "quiet") rows.push({ key, label: `${edge.sourceName} → ${edge.targetName} ${edge.protocol}:${edge.dstPort}`, ...change });
  }
  for (const id of nodeMap.keys()) {
    if (!changeBase.nodes.has(id)) rows.push({ key: nodeMap.get(id).name, label: nodeMap.get(id).name, kind: "new host", growth: 0 });
  }
  const rank = { "new host": 0, new: 1, grown: 2 };
  if (changeSort === "kind") rows.sort((a, b) => rank[a.kind] - rank[b.kind] || b.growth - a.growth);
  else rows.sort((a, b) => b.growth - a.growth || rank[a.kind] - rank[b.kind]);
  return rows;
}

function changeRowText(row) {
  if (row.kind === "new host") return `new host ${row.label}`;
  return `${row.kind} ${row.label} +${numberFormat.format(row.growth)} pkt`;
}

function renderChanges() {
  if (changeBase === null) return;
  changesBox.hidden = false;
  const asked = changeBase.picked !== changeBase.at ? ` (asked for ${clockText(changeBase.picked)}; the page's nearest copy)` : "";
  const rows = changesSince();
  changesTitle.textContent = `Changed since ${clockText(changeBase.at)}${asked}: ${numberFormat.format(rows.length)}`;
  const items = rows.slice(0, CHANGES_LIST_LINES).map((row) => {
    const item = document.createElement("li");
    item.className = `change-${row.kind.replace(" ", "-")}`;
    item.textContent = changeRowText(row);
    return item;
  });
  changesList.replaceChildren(...items);
}
