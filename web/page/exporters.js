// The flow exporters behind each edge, asked for every two seconds once the
// health line has seen that the server collects flows (GET /exporters).
// Tooltips read them; the copy of the graph is not touched.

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
  showExporterChoices(names);
  // What the filter lets through may have changed with the answer.
  if (exporterFilter !== "") isDirty = true;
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
