// The page's copy of the server's graph: the snapshot fetched once, then
// the WebSocket's snapshots, deltas and host names; and the reset that
// empties both.

async function fetchInitialGraph() {
  const url = `${API_BASE_URL}/graph?t=${Date.now()}`;
  console.log(`Fetching initial graph data from ${url}`);
  try {
    const response = await fetch(url);
    if (!response.ok) {
      throw new Error(`Failed to fetch initial graph data: ${response.status} ${response.statusText}`);
    }
    const data = await response.json();
    if (nodeMap.size === 0) {
      console.log("Processing HTTP fallback snapshot");
      processFullSnapshot(data);
    }
  } catch (error) {
    console.error("Error fetching initial graph data:", error.message);
  }
}

function isNonEmptyList(value) {
  return Array.isArray(value) && value.length > 0;
}

function initWebSocket() {
  console.log("Connecting to WebSocket at", WS_URL);
  const ws = new WebSocket(WS_URL);

  ws.onopen = () => {
    console.log("WebSocket connected.");
    setServerReachable(true);
  };

  ws.onmessage = (event) => {
    try {
      const data = JSON.parse(event.data);
      if (data === null || typeof data !== "object") throw new TypeError("message is not a JSON object");
      if (Object.prototype.hasOwnProperty.call(data, "nodes")) {
        console.log("Received full snapshot via WebSocket.");
        processFullSnapshot(data);
      } else if (
        isNonEmptyList(data.addNodes) ||
        isNonEmptyList(data.updateEdges) ||
        isNonEmptyList(data.removeNodeIDs) ||
        isNonEmptyList(data.removeEdgeKeys)
      ) {
        applyDelta(data);
      } else if (isNameObject(data.names)) {
        applyNames(data.names);
      }
    } catch (error) {
      console.error("Error parsing WebSocket message:", error);
    }
  };

  ws.onerror = (event) => {
    console.error("WebSocket error:", event);
  };

  ws.onclose = () => {
    console.log("WebSocket disconnected. Reconnecting in 3 seconds...");
    setServerReachable(false);
    setTimeout(initWebSocket, 3000);
  };
}

function isNameObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Bidirectional controls in a name would reorder what is drawn after it (the
// address in a label, the rest of a tooltip): they are kept as visible
// escapes, as everywhere a name is shown, searched or exported.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

function visibleName(name) {
  return name.replace(BIDI_CONTROLS, (c) => `<U+${c.codePointAt(0).toString(16).toUpperCase()}>`);
}

// The whole table after a snapshot, then what was learned or renamed.
function applyNames(names) {
  let changed = false;
  for (const [address, learned] of Object.entries(names)) {
    if (typeof learned !== "string") continue;
    const name = visibleName(learned);
    if (hostNames.get(address) === name) continue;
    hostNames.set(address, name);
    changed = true;
  }
  if (!changed) return;
  namesVersion++;
  isDirty = true;
}

function storeNode(node) {
  node.category = isInternalIP(node.name) ? 0 : 1;
  nodeMap.set(node.id, node);
}

function storeEdgeIfEndsKnown(edge) {
  const sourceNode = nodeMap.get(edge.source);
  const targetNode = nodeMap.get(edge.target);
  if (sourceNode && targetNode) processEdge(edge, sourceNode, targetNode);
}

function processFullSnapshot(data) {
  console.log("Processing full snapshot...");
  nodeMap.clear();
  clearEdges();
  if (Array.isArray(data.nodes)) data.nodes.forEach(storeNode);
  if (Array.isArray(data.edges)) data.edges.forEach(storeEdgeIfEndsKnown);
  countWaitingChanges(1);
  isDirty = true;
}

// Removals come last. The server never sends one edge key in both lists (an
// edge pruned and made anew in one period comes as an update only), and a
// drain cut into several messages is cut in this same order.
function applyDelta(data) {
  if (isNonEmptyList(data.addNodes)) data.addNodes.forEach(storeNode);
  if (isNonEmptyList(data.updateEdges)) data.updateEdges.forEach(storeEdgeIfEndsKnown);
  if (isNonEmptyList(data.removeNodeIDs)) data.removeNodeIDs.forEach((id) => nodeMap.delete(id));
  if (isNonEmptyList(data.removeEdgeKeys)) data.removeEdgeKeys.forEach(deleteEdge);
  countWaitingChanges(deltaSize(data));
  isDirty = true;
}

function deleteEdge(key) {
  edgeMap.delete(key);
  edgeRecency.delete(key);
  forgetBusiest(key);
}

function clearEdges() {
  edgeMap.clear();
  edgeRecency.clear();
  busiest.valid = false;
}

// The key the server names an edge by in its removals, and the page by in
// its copy.
function edgeKey(source, target, protocol, dstPort) {
  return `${source}->${target}:${protocol}:${dstPort}`;
}

function processEdge(edge, sourceNode, targetNode) {
  const protocol = edge.protocol || "Unknown";
  const dstPort = edge.dstPort || 0;
  const packets = edge.count || 0;
  const key = edgeKey(edge.source, edge.target, protocol, dstPort);
  edgeRecency.set(key, ++recencyCounter);
  keepIfBusiest(key, packets, recencyCounter);
  edgeMap.set(key, {
    source: edge.source,
    target: edge.target,
    sourceName: sourceNode.name,
    targetName: targetNode.name,
    protocol,
    dstPort,
    packets,
    label: edge.label,
    lineStyle: { color: getProtocolColor(protocol), ...EDGE_LINE_STYLE },
  });
}

async function restartServer() {
  const resetUrl = `${API_BASE_URL}/reset`;
  console.log(`Attempting to reset graph at ${resetUrl}`);
  try {
    const response = await fetch(resetUrl, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
    });
    if (!response.ok) throw new Error(`Failed to reset: ${response.status}`);
    console.log("Graph reset successfully");
    nodeMap.clear();
    clearEdges();
    focusedHost = null;
    // Drawn at once, in the same task as the success line, so that whoever
    // reads that line finds the page empty. A closed panel is emptied too, so
    // that opening it never shows the old rows for a frame.
    redraw();
    connectionList.replaceChildren();
  } catch (error) {
    console.error(`Error resetting graph at ${resetUrl}:`, error.message);
    showInterfaceMessage(`Reset failed: ${error.message}`);
  }
}
