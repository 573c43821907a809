// Sparklines of the last ten minutes, from GET /history, in a host's and a
// conversation's tooltip and over the focused host's panel. A tooltip is
// made at once from what the page has: the first hover asks the server, and
// the line shows from the next move on. Seconds outside the server's busiest
// set are drawn as gaps, not as zero.

const SPARK_SECONDS = 600;
const SPARK_FRESH_MS = 2000;
const SPARK_WIDTH = 150;
const SPARK_HEIGHT = 26;

function sparklineSvg(series) {
  if (!Array.isArray(series) || series.length === 0) return "";
  const most = series.reduce((m, p) => Math.max(m, p.packets || 0), 1);
  const first = series[0].t;
  const step = SPARK_WIDTH / Math.max(1, series[series.length - 1].t - first);
  const runs = [];
  let run = [];
  for (const point of series) {
    if (point.kept === false) {
      if (run.length > 0) runs.push(run);
      run = [];
      continue;
    }
    const x = ((point.t - first) * step).toFixed(1);
    const y = (SPARK_HEIGHT - 1 - ((point.packets || 0) / most) * (SPARK_HEIGHT - 2)).toFixed(1);
    run.push(`${x},${y}`);
  }
  if (run.length > 0) runs.push(run);
  const lines = runs.map((r) => `<polyline fill="none" stroke="#00aaff" stroke-width="1.2" points="${r.join(" ")}"/>`).join("");
  const gaps = runs.length > 1 || series.some((p) => p.kept === false) ? " (gaps: not among the busiest then)" : "";
  return `<div class="sparkline"><svg width="${SPARK_WIDTH}" height="${SPARK_HEIGHT}" role="img" aria-label="packets per second, last 10 minutes">${lines}</svg><br/>pkt/s, last 10 min, most ${numberFormat.format(most)}${gaps}</div>`;
}

// The sparkline of `kind` ("host" or "conversation") `id` as the page has it
// now, asking the server again when it is older than two seconds.
function sparklineFor(kind, id) {
  const key = `${kind} ${id}`;
  const kept = sparklines.get(key);
  if (!kept || Date.now() - kept.at > SPARK_FRESH_MS) fetchSparkline(kind, id, key);
  return kept ? kept.html : "";
}

async function fetchSparkline(kind, id, key) {
  const kept = sparklines.get(key);
  if (kept && kept.asking) return;
  sparklines.set(key, { at: kept ? kept.at : 0, html: kept ? kept.html : "", asking: true });
  const now = historySeconds.length > 0 ? historySeconds[historySeconds.length - 1].t : Math.floor(Date.now() / 1000);
  let html = kept ? kept.html : "";
  try {
    const query = `${kind}=${encodeURIComponent(id)}&since=${now - SPARK_SECONDS + 1}`;
    const response = await fetch(`${API_BASE_URL}/history?${query}`);
    if (response.ok) {
      const data = await response.json();
      html = sparklineSvg(data[kind] && data[kind].series);
    }
  } catch (error) {
    // Kept as it was; asked again at the next hover.
  }
  sparklines.set(key, { at: Date.now(), html, asking: false });
  // Only the focused host's line sits in the panel; tooltips read it when made.
  if (kind === "host" && focusedHost !== null && nodeMap.get(focusedHost)?.name === id) isDirty = true;
  if (sparklines.size > 500) sparklines.delete(sparklines.keys().next().value);
}

// A tooltip line only when there is one.
function withoutEmpty(html) {
  return html === "" ? [] : [html];
}

function conversationId(edge) {
  return `${edge.sourceName}->${edge.targetName}:${edge.protocol}:${edge.dstPort}`;
}

// Over the focused host's panel lines.
function focusSparkline() {
  const node = focusedHost === null ? null : nodeMap.get(focusedHost);
  if (!node) return null;
  const box = document.createElement("div");
  box.className = "focus-sparkline";
  box.innerHTML = sparklineFor("host", node.name);
  return box;
}
