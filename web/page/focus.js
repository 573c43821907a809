// Focus on one host: a click on its dot, Enter on its exact address or name
// in the search box, or a click on its row of the panel. Its conversations
// are drawn whatever the drawing cap, its peers labelled, the rest faded, and
// the panel lists its conversations only. Esc or a click on empty space
// leaves it. Focus and search share one way of standing out: focus, when
// set, decides which dots and lines stand out; else the search does.

function highlighting() {
  return focusedHost !== null || searchTerm !== "";
}

// One walk over the copy per redraw: about 2 ms at 100,000 conversations.
function findFocus() {
  focusEdges = [];
  focusPeers = new Set();
  if (focusedHost !== null && !nodeMap.has(focusedHost)) focusedHost = null;
  if (focusedHost === null) return;
  focusPeers.add(focusedHost);
  for (const edge of edgeMap.values()) {
    if (edge.source !== focusedHost && edge.target !== focusedHost) continue;
    focusEdges.push(edge);
    focusPeers.add(edge.source);
    focusPeers.add(edge.target);
  }
}

function nodeStandsOut(node) {
  if (focusedHost !== null) return focusPeers.has(node.id) || (node.group !== undefined && node.group.ids.has(focusedHost));
  if (node.group !== undefined) return node.group.matches > 0;
  return nameMatches(node.name);
}

function linkStandsOut(edge) {
  if (focusedHost !== null) return edge.source === focusedHost || edge.target === focusedHost;
  return linkMatches(edge);
}

// What the panel lists: the focused host's conversations, or all of them.
function panelEdges() {
  return focusedHost === null ? edgeMap.values() : focusEdges;
}

function focusHost(id) {
  if (!nodeMap.has(id)) return;
  focusedHost = id;
  revealInGroups(id);
  isDirty = true;
}

function clearFocus() {
  if (focusedHost === null) return;
  focusedHost = null;
  isDirty = true;
}

// The host whose address or learned name is the search text itself.
function exactSearchMatch() {
  if (searchTerm === "") return null;
  for (const node of nodeMap.values()) {
    if (String(node.name).toLowerCase() === searchTerm) return node.id;
    const name = hostNames.get(node.name);
    if (name !== undefined && name.toLowerCase() === searchTerm) return node.id;
  }
  return null;
}

function focusFromSearch() {
  const id = exactSearchMatch();
  if (id !== null) focusHost(id);
}

function showSearchCount(nodes) {
  if (searchTerm === "") {
    searchCount.textContent = "";
    return;
  }
  let matches = 0;
  for (const node of nodes) if (nameMatches(node.name)) matches++;
  searchCount.textContent = `${numberFormat.format(matches)} ${matches === 1 ? "host matches" : "hosts match"}`;
}

// A click on a dot: a host is focused, a group expanded (groups.js).
function clickChartItem(params) {
  const entries = largeEntries.get(params.seriesId);
  const node = entries ? entries[params.dataIndex] : params.dataType === "node" ? params.data : null;
  if (!node || node.id === undefined) return;
  if (node.group !== undefined) {
    expandGroup(node.id);
    return;
  }
  focusHost(node.id);
}

// A click where no dot or line is.
function clickChartBackground(event) {
  if (!event.target) clearFocus();
}

function clickPanelRow(event) {
  const row = event.target.closest("[data-host]");
  if (row) focusHost(row.dataset.host);
}
