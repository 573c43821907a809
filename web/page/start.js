// Where the page starts: every listener on the page's elements, the chart and
// the window, then start(), which asks the server for what the page shows.

searchBar.addEventListener("input", (event) => {
  searchTerm = event.target.value.trim().toLowerCase();
  isDirty = true;
});
searchBar.addEventListener("keydown", (event) => {
  if (event.key === "Enter") focusFromSearch();
});

interfaceSelector.addEventListener("change", () => {
  setInterface(interfaceSelector.value);
});

interfaceSelector.addEventListener("mousedown", () => refreshInterfaces());
interfaceSelector.addEventListener("focus", () => refreshInterfaces());
document.getElementById("interface-message-close").addEventListener("click", () => hideInterfaceMessage());

drawCapSelector.addEventListener("change", () => {
  setDrawCap(drawCapSelector.value === "none" ? Infinity : Number(drawCapSelector.value));
});

document.querySelector("#title-left > span").addEventListener("click", () => toggleMenu());
connectionsButton.addEventListener("click", () => toggleMenu());
document.getElementById("slide-menu-close").addEventListener("click", () => closeMenuFromKeyboard());
connectionList.addEventListener("click", clickPanelRow);
document.getElementById("remove-stale-btn").addEventListener("click", () => removeStale());
// Esc closes the panel first, then leaves focus.
document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  if (menuOpen) closeMenuFromKeyboard();
  else clearFocus();
});
document.getElementById("export-json-btn").addEventListener("click", () => exportJSON());
document.getElementById("export-csv-btn").addEventListener("click", () => exportCSV());
document.getElementById("export-png-btn").addEventListener("click", () => exportPNG());
document.getElementById("restart-server-btn").addEventListener("click", () => restartServer());
document.getElementById("quit-btn").addEventListener("click", () => quitHostloom());

captureFilter.addEventListener("focus", showCaptureFilterOnce, { once: true });
captureFilter.addEventListener("keydown", (event) => {
  if (event.key === "Enter") applyCaptureFilter(captureFilter.value.trim());
});

document.getElementById("export-graphml-btn").addEventListener("click", () => exportGraphML());

// A large drawing's pointer: where it is, before the chart sees it move, and
// the dot it lights.
window.addEventListener("pointermove", notePointer, true);
window.addEventListener("mousemove", notePointer, true);
myChart.on("mousemove", hoverChartItem);
myChart.on("mouseout", () => hoverDot(null));
myChart.on("datazoom", () => clearHover());
myChart.getZr().on("globalout", () => hoverDot(null));
myChart.on("click", clickChartItem);
myChart.getZr().on("click", clickChartBackground);

pauseButton.addEventListener("click", () => togglePause());
document.addEventListener("keydown", pauseFromKeyboard);
document.getElementById("changes-close").addEventListener("click", () => stopComparing());
document.getElementById("changes-sort").addEventListener("change", (event) => {
  changeSort = event.target.value;
  renderChanges();
});
timelineCanvas.addEventListener("mousemove", hoverTimeline);
timelineCanvas.addEventListener("mouseleave", () => {
  timelineHover = null;
  timelineReadout.textContent = "";
});
timelineCanvas.addEventListener("click", clickTimeline);
document.getElementById("as-of-btn").addEventListener("click", () => showAsOf());
document.getElementById("back-to-live-btn").addEventListener("click", () => backToLive());
window.addEventListener("resize", () => drawTimeline());

async function start() {
  drawCap = storedDrawCap();
  panelLineLimit = PANEL_PAGE_LINES;
  fillDrawCapSelector();
  buildLegend();
  buildGroupControls();
  watchLayout();
  setServerReachable(false);
  connectionBanner.hidden = true;
  fetchFilterInForce();
  await fetchInterfaces();
  await fetchInitialGraph();
  initWebSocket();
  renderLoop();
  pollStats();
  pollHistory();
  keepCounts();
}

start();

window.setInterval(refreshVendors, VENDOR_POLL_MS);
