// The timeline under the top bar: the capture's packets per second over the
// last hour, as GET /history keeps them. Hovering reads a second's value; a
// click picks the moment the changes box compares against. Asked once a
// second for the seconds since the last answer (the last, still counting,
// comes again).

const TIMELINE_SECONDS = 3600;

// Asked again a second after each answer, never two at once.
async function pollHistory() {
  await refreshHistory();
  setTimeout(pollHistory, 1000);
}

async function refreshHistory() {
  const since = historySeconds.length > 0 ? historySeconds[historySeconds.length - 1].t : 0;
  try {
    const response = await fetch(`${API_BASE_URL}/history?since=${since}`);
    if (!response.ok) return;
    const data = await response.json();
    if (!Array.isArray(data.capture)) return;
    mergeHistory(data.capture);
    drawTimeline();
    if (changeBase !== null && !paused) renderChanges();
  } catch (error) {
    // The server is gone for now; the banner says so, the strip keeps what it had.
  }
}

function mergeHistory(seconds) {
  if (seconds.length === 0) return;
  const first = seconds[0].t;
  historySeconds = historySeconds.filter((s) => s.t < first).concat(seconds);
  const last = historySeconds[historySeconds.length - 1].t;
  historySeconds = historySeconds.filter((s) => s.t > last - TIMELINE_SECONDS);
}

// The strip spans the hour up to the latest kept second.
function timelineSpan() {
  const last = historySeconds.length > 0 ? historySeconds[historySeconds.length - 1].t : 0;
  const first = historySeconds.length > 0 ? historySeconds[0].t : 0;
  return { first, last, seconds: Math.max(1, Math.min(TIMELINE_SECONDS, last - first + 1)) };
}

function drawTimeline() {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(timelineCanvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(timelineCanvas.clientHeight * ratio));
  if (timelineCanvas.width !== width || timelineCanvas.height !== height) {
    timelineCanvas.width = width;
    timelineCanvas.height = height;
  }
  const context = timelineCanvas.getContext("2d");
  context.clearRect(0, 0, width, height);
  const span = timelineSpan();
  const most = historySeconds.reduce((m, s) => Math.max(m, s.packets), 1);
  const step = width / span.seconds;
  context.fillStyle = "#00aaff";
  for (const second of historySeconds) {
    const x = (second.t - span.first) * step;
    const bar = (second.packets / most) * height;
    context.fillRect(x, height - bar, Math.max(step, 1), bar);
  }
  if (changeBase !== null) {
    context.fillStyle = "#ffcc00";
    context.fillRect((Math.floor(changeBase.picked / 1000) - span.first) * step, 0, Math.max(1, ratio), height);
  }
}

// The kept second under a point of the strip, none outside it.
function secondAt(clientX) {
  const box = timelineCanvas.getBoundingClientRect();
  if (historySeconds.length === 0 || box.width === 0) return null;
  const span = timelineSpan();
  const t = span.first + Math.floor(((clientX - box.left) / box.width) * span.seconds);
  return historySeconds.find((s) => s.t === t) || null;
}

function hoverTimeline(event) {
  timelineHover = secondAt(event.clientX);
  timelineReadout.textContent =
    timelineHover === null
      ? ""
      : `${clockText(timelineHover.t * 1000)}: ${numberFormat.format(timelineHover.packets)} pkt, ${numberFormat.format(timelineHover.bytes)} bytes`;
}

function clickTimeline(event) {
  const second = secondAt(event.clientX);
  if (second !== null) compareSinceSecond(second.t);
  drawTimeline();
}
