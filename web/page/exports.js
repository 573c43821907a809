// The top bar's exports: the copy as JSON and CSV, the chart as PNG, and the
// server's graph as GraphML.

function downloadURL(url, fileName) {
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.click();
}

function downloadText(text, type, fileName) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  downloadURL(url, fileName);
  URL.revokeObjectURL(url);
}

function exportJSON() {
  downloadText(JSON.stringify(latestData, null, 2), "application/json", "hostloom_data.json");
}

function macOf(nodeId) {
  const node = nodeMap.get(nodeId);
  return node && node.mac ? node.mac : "N/A";
}

function exportCSV() {
  const lines = ["Source,Source MAC,Target,Target MAC,Protocol,Destination Port,Packets"];
  for (const edge of edgeMap.values()) {
    lines.push(
      [edge.sourceName, macOf(edge.source), edge.targetName, macOf(edge.target), edge.protocol, edge.dstPort, edge.packets].join(","),
    );
  }
  downloadText(lines.join("\n") + "\n", "text/csv", "hostloom_data.csv");
}

function exportPNG() {
  const url = myChart.getDataURL({ type: "png", pixelRatio: 2, backgroundColor: "#1a1a1a" });
  downloadURL(url, "hostloom_graph.png");
}

// The server writes GraphML itself, from its own graph.
function exportGraphML() {
  downloadURL(`${API_BASE_URL}/graph.graphml`, "hostloom_graph.graphml");
}
