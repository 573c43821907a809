// The flow exporters behind each edge, asked for every two seconds once the
// health line has seen that the server collects flows (GET /exporters).
// Tooltips read them, and so do the exporter filter and the colouring by
// exporter; the copy of the graph is not touched.

const EXPORTERS_PERIOD_MS = 2000;

function exporterKey(source, target, protocol, dstPort) {
  return `${source}|${target}|${protocol}|${dstPort}`;
}

// Their names for an edge entry; empty when no exporter reported it.
function exportersOf(entry) {
  return edgeExporters.get(exporterKey(entry.sourceName, entry.targetName, entry.protocol, entry.dstPort)) ?? [];
}

const CAPTURED_ONLY = "\u0000captured";

// Whether an edge entry is drawn under the exporter filter.
function passesExporterFilter(entry) {
  if (exporterFilter === "") return true;
  const names = exportersOf(entry);
  return exporterFilter === CAPTURED_ONLY ? names.length === 0 : names.includes(exporterFilter);
}

// The edges and the nodes they join, under the exporter filter.
function filteredByExporter(nodes, edges) {
  if (exporterFilter === "") return { nodes, edges };
  const kept = edges.filter(passesExporterFilter);
  const ends = new Set();
  for (const edge of kept) {
    ends.add(edge.source);
    ends.add(edge.target);
  }
  return { nodes: nodes.filter((node) => ends.has(node.id)), edges: kept };
}

// Colours by exporter: one per exporter in the server's order (repeating
// past the palette, the legend pairs each name with its colour), one for the
// captured lines and one for a line more than one exporter reported. None of
// them is a protocol's colour, so the two colourings are not confused.
const EXPORTER_PALETTE = ["#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#f032e6", "#bcf60c", "#9a6324"];
const CAPTURED_LINE_COLOUR = "#9e9e9e";
const SEVERAL_EXPORTERS_COLOUR = "#fabebe";

function exporterColour(index) {
  return EXPORTER_PALETTE[index % EXPORTER_PALETTE.length];
}

function lineColourByExporter(entry) {
  const names = exportersOf(entry);
  if (names.length === 0) return CAPTURED_LINE_COLOUR;
  if (names.length > 1) return SEVERAL_EXPORTERS_COLOUR;
  return exporterColour(Math.max(0, exporterNames.indexOf(names[0])));
}

// The edges as the chart draws them: under the exporter colouring each is a
// copy with its line's colour, the page's copy keeps the protocol's.
function colouredByExporter(edges) {
  if (colourBy !== "exporter") return edges;
  return edges.map((edge) => ({ ...edge, lineStyle: { ...edge.lineStyle, color: lineColourByExporter(edge) } }));
}

// What decides the lines' colours besides their own keys: a redraw that
// finds it changed draws again.
function lineColouring() {
  return colourBy === "exporter" ? `exporter:${exportersVersion}` : "protocol";
}

// The legend's lines under the exporter colouring.
function exporterLegendLines() {
  return [
    ...exporterNames.map((name, i) => ({ kind: "line", color: exporterColour(i), text: `reported by ${name}` })),
    { kind: "line", color: SEVERAL_EXPORTERS_COLOUR, text: "reported by more than one exporter" },
    { kind: "line", color: CAPTURED_LINE_COLOUR, text: "captured here, no exporter reported it" },
  ];
}

function showColourChoice(names) {
  if (names.length === 0 && colourBy !== "protocol") {
    colourBy = "protocol";
    colourBySelector.value = colourBy;
  }
  colourBySelector.hidden = names.length === 0;
}

colourBySelector.addEventListener("change", () => {
  colourBy = colourBySelector.value === "exporter" ? "exporter" : "protocol";
  refreshLegend();
  isDirty = true;
});

function showExporterChoices(names) {
  const choices = [["", "All connections"], [CAPTURED_ONLY, "Captured only"]].concat(
    names.map((name) => [name, `Reported by ${name}`]),
  );
  if (exporterFilter !== "" && !choices.some(([value]) => value === exporterFilter)) exporterFilter = "";
  exporterFilterSelector.replaceChildren(
    ...choices.map(([value, text]) => {
      const choice = document.createElement("option");
      choice.value = value;
      choice.textContent = text;
      return choice;
    }),
  );
  exporterFilterSelector.value = exporterFilter;
  exporterFilterSelector.hidden = names.length === 0;
}

exporterFilterSelector.addEventListener("change", () => {
  exporterFilter = exporterFilterSelector.value;
  isDirty = true;
});

function applyExporters(answer) {
  const names = Array.isArray(answer.exporters) ? answer.exporters : [];
  const edges = Array.isArray(answer.edges) ? answer.edges : [];
  const next = new Map();
  for (const edge of edges) {
    if (!edge || !Array.isArray(edge.exporters)) continue;
    const named = edge.exporters.map((i) => names[i]).filter((name) => typeof name === "string");
    next.set(exporterKey(edge.source, edge.target, edge.protocol, edge.dstPort), named);
  }
  edgeExporters = next;
  const namesChanged = names.join("\n") !== exporterNames.join("\n");
  exporterNames = names.filter((name) => typeof name === "string");
  exportersVersion++;
  showExporterChoices(exporterNames);
  showColourChoice(exporterNames);
  if (namesChanged) refreshLegend();
  // What the filter lets through, or the lines' colours, may have changed
  // with the answer.
  if (exporterFilter !== "" || colourBy === "exporter") isDirty = true;
}

async function pollExporters() {
  try {
    const response = await fetch(`${API_BASE_URL}/exporters`, { cache: "no-store" });
    if (response.status === 404) {
      exporterPolling = false;
      return;
    }
    if (response.ok) applyExporters(await response.json());
  } catch (error) {
    // The next round asks again.
  }
  setTimeout(pollExporters, EXPORTERS_PERIOD_MS);
}

function startExporterPolling() {
  if (exporterPolling) return;
  exporterPolling = true;
  pollExporters();
}
