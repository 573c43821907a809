// A large drawing. The graph series builds a model, a line group with end symbols and a label
// for every item it draws, some 50 us each: a redraw of a few thousand items
// misses every frame. A large drawing is therefore made of the chart's bulk
// series instead, a few of them, each drawn as one path: dots per network
// colour and lines per protocol colour, the search's dimmed ones as series of
// their own, and the search matches as one small labelled series. The dots
// keep the circle's order and place (the page lays them out itself, on hidden
// axes that the pointer pans and zooms); tooltips find the entry behind an
// item through the lists kept here, by series and index.

const LARGE_SERIES = { large: true, largeThreshold: 0, animation: false, clip: false };
const DOT_STYLE = { symbol: "circle", symbolSize: 10 };
const DIMMED_DOT_OPACITY = 0.2;
const DIMMED_LINE_OPACITY = 0.1;
// A lines series is stroked as one path; the browser draws a few paths of a
// few hundred lines each in half the time of one path of thousands that
// cross as often.
const LINES_PER_SERIES = 250;

// Where the circular layout puts dot `i` of `count`: evenly spaced, the first
// half a step past three o'clock, going clockwise, on a circle of radius 1.
function circlePoint(i, count) {
  const angle = ((2 * i + 1) * Math.PI) / count;
  return [Math.cos(angle), -Math.sin(angle)];
}

// The graph's circle spans this share of the chart's shorter side.
const CIRCLE_SHARE = 0.8;

// Axes that keep the circle round, its size and place as the graph has them.
function largeAxes() {
  const width = myChart.getWidth() || 1;
  const height = myChart.getHeight() || 1;
  const shorter = Math.min(width, height) * CIRCLE_SHARE;
  const axis = (side) => ({ type: "value", show: false, min: -side / shorter, max: side / shorter });
  return { xAxis: axis(width), yAxis: axis(height) };
}

function dotSeries(id, color, opacity, points) {
  return { ...LARGE_SERIES, ...DOT_STYLE, id, type: "scatter", dimensions: ["x", "y"], itemStyle: { color, opacity }, data: points };
}

function lineSeries(id, color, opacity, lines) {
  return {
    ...LARGE_SERIES,
    id,
    type: "lines",
    coordinateSystem: "cartesian2d",
    // The chart keeps flat coordinates aside and stands one number per line
    // in for them, a list it must be told the dimension of.
    dimensions: ["value"],
    // The circular layout bends a line towards the circle's centre by a
    // share of its distance from it; these series can only bend every line
    // sideways by a share of its own length. Straight is the nearer look.
    lineStyle: { ...EDGE_LINE_STYLE, curveness: 0, color, opacity },
    data: lines,
  };
}

function matchSeries(matches) {
  return {
    ...DOT_STYLE,
    id: "matches",
    type: "scatter",
    animation: false,
    clip: false,
    itemStyle: { opacity: 1 },
    label: {
      show: true,
      position: "bottom",
      color: "#FFFF00",
      fontSize: 14,
      formatter: (params) => hostLabel(params.data.name),
    },
    emphasis: { scale: false, itemStyle: option.series[0].emphasis.itemStyle },
    data: matches,
  };
}

// Adds `entry` to the group named `id`, made on first use, and its numbers
// to the group's flat list: the chart copies a typed array in one go, where
// it would copy an array of points point by point.
function addToGroup(groups, id, make, entry, ...numbers) {
  let group = groups.get(id);
  if (!group) {
    group = { make, entries: [], numbers: [] };
    groups.set(id, group);
  }
  group.entries.push(entry);
  group.numbers.push(...numbers);
}

function largeDrawing(nodes, edges, searching) {
  const generation = ++largeGeneration;
  const groups = new Map();
  const points = new Map();
  const matches = [];
  const matchEntries = [];
  nodes.forEach((node, i) => {
    const point = circlePoint(i, nodes.length);
    points.set(node.id, point);
    const { color } = option.categories[node.category].itemStyle;
    if (searching && nodeStandsOut(node)) {
      matches.push({ name: node.name, value: point, itemStyle: { color } });
      matchEntries.push(node);
      return;
    }
    const dimmed = searching;
    const id = `${generation} dots ${color}${dimmed ? " dimmed" : ""}`;
    addToGroup(groups, id, (data) => dotSeries(id, color, dimmed ? DIMMED_DOT_OPACITY : 1, data), node, point[0], point[1]);
  });
  const dots = [...groups.entries()];
  groups.clear();
  const lineCounts = new Map();
  for (const edge of edges) {
    const from = points.get(edge.source);
    const to = points.get(edge.target);
    if (!from || !to) continue;
    const { color } = edge.lineStyle;
    const dimmed = searching && !linkStandsOut(edge);
    const kind = `${color}${dimmed ? " dimmed" : ""}`;
    const count = lineCounts.get(kind) ?? 0;
    lineCounts.set(kind, count + 1);
    const id = `${generation} lines ${kind} ${Math.floor(count / LINES_PER_SERIES)}`;
    const opacity = dimmed ? DIMMED_LINE_OPACITY : EDGE_LINE_STYLE.opacity;
    const make = (data) => lineSeries(id, color, opacity, data);
    // The chart shows no tooltip for the first line of a bulk series: a
    // line of no length far off the circle takes its place.
    if (!groups.has(id)) addToGroup(groups, id, make, null, 2, LINE_PAD_AT, -LINE_PAD_AT, LINE_PAD_AT, -LINE_PAD_AT);
    // Each line as its number of points, then the points.
    addToGroup(groups, id, make, edge, 2, from[0], from[1], to[0], to[1]);
  }
  // Lines beneath dots, dots beneath the labelled matches, as the graph draws.
  const series = [];
  largeEntries = new Map();
  largeLines = new Map();
  largePoints = points;
  for (const [id, group] of groups) {
    const numbers = new Float64Array(group.numbers);
    series.push(group.make(numbers));
    largeEntries.set(id, group.entries);
    largeLines.set(id, numbers);
  }
  for (const [id, group] of dots) {
    series.push(group.make(new Float64Array(group.numbers)));
    largeEntries.set(id, group.entries);
  }
  if (matches.length > 0) {
    series.push(matchSeries(matches));
    largeEntries.set("matches", matchEntries);
  }
  return series;
}

// The chart's components of a large drawing; a small one has none of them.
function drawLarge(nodes, edges, searching) {
  clearHover();
  myChart.setOption(
    {
      grid: { left: 0, right: 0, top: 0, bottom: 0 },
      ...largeAxes(),
      dataZoom: [
        { type: "inside", xAxisIndex: 0, filterMode: "none" },
        { type: "inside", yAxisIndex: 0, filterMode: "none" },
      ],
      series: largeDrawing(nodes, edges, searching),
    },
    { replaceMerge: ["series"] },
  );
}

// Back from a large drawing: the graph series as the page first set it up.
function drawSmallAgain(series) {
  largeEntries = new Map();
  largeLines = new Map();
  largePoints = new Map();
  clearHover();
  myChart.setOption(
    { grid: [], xAxis: [], yAxis: [], dataZoom: [], series: [{ ...option.series[0], ...series }] },
    { replaceMerge: ["series", "grid", "xAxis", "yAxis", "dataZoom"] },
  );
}

// Noted before the chart itself sees the move (start.js listens on the
// window, capturing), so a tooltip being made reads where the pointer is now.
function notePointer(event) {
  const box = myChart.getDom().getBoundingClientRect();
  pointer.x = event.clientX - box.left;
  pointer.y = event.clientY - box.top;
}

// Where the stand-in first line of every lines series lies, in circle radii:
// far right of and below everything. The chart takes the bounds of a bulk
// lines series to run from its least pixel coordinates by as much as its
// greatest, and a pointer outside them finds no line; this keeps them around
// every line, panned and zoomed too.
const LINE_PAD_AT = 1e4;
// A line within this many pixels of the pointer is the one pointed at.
const LINE_REACH_PX = 4;

function distanceToSegment(px, py, x0, y0, x1, y1) {
  const dx = x1 - x0;
  const dy = y1 - y0;
  const length2 = dx * dx + dy * dy;
  const t = length2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - x0) * dx + (py - y0) * dy) / length2));
  return Math.hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

// The chart's bulk lines series knows that the pointer is on one of its
// lines but not on which (it names none, or the wrong one): the nearest to
// the pointer, the later of equals as it is drawn on top.
function lineUnderPointer(seriesId) {
  const numbers = largeLines.get(seriesId);
  if (!numbers) return -1;
  const origin = myChart.convertToPixel({ xAxisIndex: 0, yAxisIndex: 0 }, [0, 0]);
  const unit = myChart.convertToPixel({ xAxisIndex: 0, yAxisIndex: 0 }, [1, 1]);
  const sx = unit[0] - origin[0];
  const sy = unit[1] - origin[1];
  let nearest = -1;
  let best = LINE_REACH_PX;
  for (let i = 0, at = 0; at < numbers.length; i++, at += 5) {
    const [x0, y0, x1, y1] = [numbers[at + 1], numbers[at + 2], numbers[at + 3], numbers[at + 4]];
    const d = distanceToSegment(pointer.x, pointer.y, origin[0] + x0 * sx, origin[1] + y0 * sy, origin[0] + x1 * sx, origin[1] + y1 * sy);
    if (d <= best) {
      best = d;
      nearest = i;
    }
  }
  return nearest;
}

// Pointing at a dot of a large drawing lights it and its lines as the
// graph's hover does, until the pointer leaves it, the view pans or zooms, or
// the next redraw. They are drawn over the chart, not by it: a change of the
// chart's options would redraw every series and take the tooltip away. The
// rest is not faded.
const HOVER_Z = 10;

function clearHover() {
  hoveredDot = null;
  if (hoverOverlay) myChart.getZr().remove(hoverOverlay);
  hoverOverlay = null;
}

function hoverOverlayOf(node, point) {
  const { lineStyle, itemStyle } = option.series[0].emphasis;
  const pixel = (at) => myChart.convertToPixel({ xAxisIndex: 0, yAxisIndex: 0 }, at);
  const group = new echarts.graphic.Group({ silent: true });
  const line = { stroke: lineStyle.color, lineWidth: lineStyle.width, opacity: lineStyle.opacity };
  for (const edge of drawn.edges) {
    if (edge.source !== node.id && edge.target !== node.id) continue;
    const from = largePoints.get(edge.source);
    const to = largePoints.get(edge.target);
    if (!from || !to) continue;
    const [x1, y1] = pixel(from);
    const [x2, y2] = pixel(to);
    group.add(new echarts.graphic.Line({ shape: { x1, y1, x2, y2 }, style: line, silent: true, z: HOVER_Z }));
  }
  const [cx, cy] = pixel(point);
  const dot = { fill: itemStyle.color, stroke: itemStyle.borderColor, lineWidth: itemStyle.borderWidth };
  group.add(new echarts.graphic.Circle({ shape: { cx, cy, r: DOT_STYLE.symbolSize / 2 }, style: dot, silent: true, z: HOVER_Z }));
  return group;
}

function hoverDot(node) {
  if (node === hoveredDot) return;
  clearHover();
  const point = node && largePoints.get(node.id);
  if (!point) return;
  hoveredDot = node;
  hoverOverlay = hoverOverlayOf(node, point);
  myChart.getZr().add(hoverOverlay);
}

function hoverChartItem(params) {
  const entries = largeEntries.get(params.seriesId);
  if (!entries || params.seriesType !== "scatter") return hoverDot(null);
  hoverDot(entries[params.dataIndex] ?? null);
}

// What a tooltip shows of an item of a large drawing, in the graph's terms.
function asGraphItem(params) {
  const entries = largeEntries.get(params.seriesId);
  if (!entries || params.dataType !== undefined) return params;
  if (params.seriesType === "lines") {
    const entry = entries[lineUnderPointer(params.seriesId)];
    return entry ? { dataType: "edge", data: entry } : {};
  }
  const entry = entries[params.dataIndex];
  return entry ? { dataType: "node", data: entry } : {};
}
