// The drawing cap. A circle of tens of thousands of lines is a grey disc that takes seconds to
// draw. Above the cap the chart draws the busiest conversations (ties: the
// most recently updated), the dots they touch and every dot the search
// finds; the counter, the panel, the search and the exports still cover the
// whole copy.

const DRAW_CAP_DEFAULT = 2000;
const DRAW_CAP_CHOICES = [2000, 5000, 10000, 20000, Infinity];
const DRAW_CAP_STORAGE_KEY = "hostloom.drawCap";

function storedDrawCap() {
  try {
    const stored = localStorage.getItem(DRAW_CAP_STORAGE_KEY);
    if (stored === "none") return Infinity;
    const value = Number(stored);
    if (stored !== null && Number.isInteger(value) && value > 0) return value;
  } catch (error) {
    // Storage refused (private mode, a file: page): the default holds.
  }
  return DRAW_CAP_DEFAULT;
}

function setDrawCap(cap) {
  drawCap = cap;
  try {
    localStorage.setItem(DRAW_CAP_STORAGE_KEY, cap === Infinity ? "none" : String(cap));
  } catch (error) {
    // Not remembered, but still applied to this page.
  }
  isDirty = true;
}

function quieter(a, b) {
  return a.packets < b.packets || (a.packets === b.packets && a.recency < b.recency);
}

function swapBusiest(i, j) {
  const { heap, place } = busiest;
  [heap[i], heap[j]] = [heap[j], heap[i]];
  place.set(heap[i].key, i);
  place.set(heap[j].key, j);
}

function siftBusiestUp(i) {
  const { heap } = busiest;
  while (i > 0) {
    const parent = (i - 1) >> 1;
    if (!quieter(heap[i], heap[parent])) return;
    swapBusiest(i, parent);
    i = parent;
  }
}

function siftBusiestDown(i) {
  const { heap } = busiest;
  for (;;) {
    const left = 2 * i + 1;
    const right = left + 1;
    let least = i;
    if (left < heap.length && quieter(heap[left], heap[least])) least = left;
    if (right < heap.length && quieter(heap[right], heap[least])) least = right;
    if (least === i) return;
    swapBusiest(i, least);
    i = least;
  }
}

// Offers one entry, as stored: an entry that loses to the quietest kept one
// costs one lookup and allocates nothing.
function keepIfBusiest(key, packets, recency) {
  if (!busiest.valid) return;
  const { heap, place } = busiest;
  const at = place.get(key);
  if (at !== undefined) {
    const kept = heap[at];
    if (packets < kept.packets) {
      busiest.valid = false;
      return;
    }
    kept.packets = packets;
    kept.recency = recency;
    siftBusiestDown(at);
    return;
  }
  if (heap.length < busiest.cap) {
    heap.push({ key, packets, recency });
    place.set(key, heap.length - 1);
    siftBusiestUp(heap.length - 1);
    return;
  }
  const root = heap[0];
  if (packets < root.packets || (packets === root.packets && recency <= root.recency)) return;
  place.delete(root.key);
  heap[0] = { key, packets, recency };
  place.set(key, 0);
  siftBusiestDown(0);
}

function forgetBusiest(key) {
  if (busiest.place.has(key)) busiest.valid = false;
}

function chooseBusiest(cap) {
  busiest.cap = cap;
  busiest.heap = [];
  busiest.place = new Map();
  busiest.valid = true;
  for (const [key, edge] of edgeMap) {
    // Most entries lose to the quietest kept one on packets alone.
    if (busiest.heap.length === cap && edge.packets < busiest.heap[0].packets) continue;
    keepIfBusiest(key, edge.packets, edgeRecency.get(key) ?? 0);
  }
}

function drawnSet(nodes, edges, searching) {
  if (edges.length <= drawCap) return { nodes, edges };
  if (!busiest.valid || busiest.cap !== drawCap) chooseBusiest(drawCap);
  const shownEdges = [];
  const touched = new Set();
  // The focused host's conversations are drawn whatever the cap.
  for (const [key, edge] of edgeMap) {
    if (!busiest.place.has(key) && !(focusedHost !== null && linkStandsOut(edge))) continue;
    if (!passesExporterFilter(edge)) continue;
    shownEdges.push(edge);
    touched.add(edge.source);
    touched.add(edge.target);
  }
  const shownNodes = nodes.filter((node) => touched.has(node.id) || (searching && nodeStandsOut(node)));
  return { nodes: shownNodes, edges: shownEdges };
}

function showDrawCap(shownCount, totalCount) {
  const capped = shownCount < totalCount;
  drawCapInfo.hidden = !capped;
  if (capped) {
    drawCapInfo.textContent = `showing ${numberFormat.format(shownCount)} of ${numberFormat.format(totalCount)} connections`;
  }
  drawCapSelector.hidden = totalCount <= DRAW_CAP_CHOICES[0] && drawCap === DRAW_CAP_DEFAULT;
}

function fillDrawCapSelector() {
  const choices = DRAW_CAP_CHOICES.includes(drawCap) ? DRAW_CAP_CHOICES : [...DRAW_CAP_CHOICES, drawCap].sort((a, b) => a - b);
  drawCapSelector.replaceChildren(
    ...choices.map((cap) => {
      const opt = document.createElement("option");
      opt.value = cap === Infinity ? "none" : String(cap);
      opt.textContent = cap === Infinity ? "draw all" : `draw ${numberFormat.format(cap)}`;
      return opt;
    }),
  );
  drawCapSelector.value = drawCap === Infinity ? "none" : String(drawCap);
}
