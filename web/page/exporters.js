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
