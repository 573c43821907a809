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

// The picture says what it shows: a title line above the chart (what was
// captured, when, how much) and the legend below it, each on a band of its
// own, so neither covers the drawing.
const PNG_PIXEL_RATIO = 2;
const PNG_TITLE_BAND = 28;
const PNG_LEGEND_ROW = 18;
const PNG_FONT = '13px "Courier New", Courier, monospace';

function pngTitle(now = new Date()) {
  const source = capturedInterface ?? "no capture";
  return `Hostloom · ${source} · ${now.toISOString()} · ${nodeInfo.textContent}`;
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const image = new window.Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("the chart's picture did not load"));
    image.src = url;
  });
}

function drawPngLegend(context, top, width) {
  let x = 10;
  let y = top + PNG_LEGEND_ROW / 2;
  for (const { kind, color, text } of legendEntries()) {
    const room = 30 + context.measureText(text).width;
    if (x + room > width && x > 10) {
      x = 10;
      y += PNG_LEGEND_ROW;
    }
    context.fillStyle = color;
    context.strokeStyle = color;
    if (kind === "dot") {
      context.beginPath();
      context.arc(x + 5, y, 5, 0, 2 * Math.PI);
      context.fill();
    } else {
      context.lineWidth = 2;
      context.beginPath();
      context.moveTo(x, y);
      context.lineTo(x + 18, y);
      context.stroke();
    }
    context.fillStyle = "#ffffff";
    context.fillText(text, x + 24, y);
    x += room;
  }
}

function legendRows(context, width) {
  let rows = 1;
  let x = 10;
  for (const { text } of legendEntries()) {
    const room = 30 + context.measureText(text).width;
    if (x + room > width && x > 10) {
      rows++;
      x = 10;
    }
    x += room;
  }
  return rows;
}

async function exportPNG() {
  const chart = await loadImage(myChart.getDataURL({ type: "png", pixelRatio: PNG_PIXEL_RATIO, backgroundColor: "#1a1a1a" }));
  const width = chart.width / PNG_PIXEL_RATIO;
  const measure = document.createElement("canvas").getContext("2d");
  measure.font = PNG_FONT;
  const legendBand = legendRows(measure, width) * PNG_LEGEND_ROW + 8;
  const canvas = document.createElement("canvas");
  canvas.width = chart.width;
  canvas.height = chart.height + (PNG_TITLE_BAND + legendBand) * PNG_PIXEL_RATIO;
  const context = canvas.getContext("2d");
  context.fillStyle = "#1a1a1a";
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(chart, 0, PNG_TITLE_BAND * PNG_PIXEL_RATIO);
  context.scale(PNG_PIXEL_RATIO, PNG_PIXEL_RATIO);
  context.font = PNG_FONT;
  context.textBaseline = "middle";
  context.fillStyle = "#ffffff";
  context.fillText(pngTitle(), 10, PNG_TITLE_BAND / 2);
  drawPngLegend(context, PNG_TITLE_BAND + chart.height / PNG_PIXEL_RATIO + 4, width);
  downloadURL(canvas.toDataURL("image/png"), "hostloom_graph.png");
}

// The server writes GraphML itself, from its own graph.
function exportGraphML() {
  downloadURL(`${API_BASE_URL}/graph.graphml`, "hostloom_graph.graphml");
}
