// What the page tells of the server: a banner while the WebSocket is down,
// with the controls that need the server turned off until it is back, the
// filter in force beside its box, and the answers of Reset and Remove stale
// when they fail.

// After this many failed attempts in a row the server is likely not coming
// back on this port.
const ATTEMPTS_BEFORE_PORT_HINT = 3;

function serverControls() {
  return [interfaceSelector, captureFilter, ...document.querySelectorAll(".needs-server"), document.getElementById("export-graphml-btn")];
}

function bannerText() {
  const lines = [`Disconnected from Hostloom at ${window.location.host}: retrying every 3 s.`];
  lines.push("Controls that need the server are off until it answers.");
  if (failedConnects >= ATTEMPTS_BEFORE_PORT_HINT) {
    lines.push(
      "A Hostloom started again listens on a new port unless it was started with --port N; " +
        'its address is the "Server starting on" line of hostloom-log.txt in the temporary folder.',
    );
  }
  return lines.join(" ");
}

// Called by the WebSocket's handlers: open, and closed (or never opened).
function setServerReachable(reachable) {
  serverReachable = reachable;
  failedConnects = reachable ? 0 : failedConnects + 1;
  connectionBanner.hidden = serverReachable;
  if (!serverReachable) connectionBanner.textContent = bannerText();
  for (const control of serverControls()) control.disabled = !serverReachable;
}

function showFilterInForce(filter) {
  captureFilterState.textContent = filter ? `in force: ${filter}` : "";
}

// Said once, at start: a filter set by another page, or before a reload.
async function fetchFilterInForce() {
  try {
    const response = await fetch(`${API_BASE_URL}/filter`);
    if (!response.ok) return;
    const { filter } = await response.json();
    showFilterInForce(typeof filter === "string" ? filter : "");
  } catch (error) {
    // Shown again by the next filter set from this page.
  }
}

// Stale conversations go from the server's graph; the deltas bring the
// removals to every page.
async function removeStale() {
  try {
    const response = await fetch(`${API_BASE_URL}/remove-stale`, { method: "POST" });
    if (!response.ok) throw new Error(`the server answered ${response.status}`);
    hideInterfaceMessage();
  } catch (error) {
    showInterfaceMessage(`Removing stale connections failed: ${error.message}`);
  }
}
