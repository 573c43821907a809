// The graph view: how the copy looks on the chart (the chart's options, its
// tooltips, a search's dimming) and the one way the state reaches the
// screen, redraw(), run at most once per animation frame.

// Every edge is drawn with this line; a search dims the ones it does not match.
const EDGE_LINE_STYLE = { width: 1.8, opacity: 0.9, curveness: 0.05 };

function isInternalIP(ip) {
  if (!ip) return false;
  const parts = String(ip).split(".");
  if (parts.length !== 4) return false;
  const first = parseInt(parts[0], 10);
  const second = parseInt(parts[1], 10);
  if (first === 10) return true;
  if (first === 172 && second >= 16 && second <= 31) return true;
  if (first === 192 && parts[1] === "168") return true;
  return false;
}

function getProtocolColor(protocol) {
  if (!protocol) return "#ffffff";
  const name = String(protocol).toUpperCase();
  if (name.includes("TCP")) return "#00aaff";
  if (name.includes("UDP")) return "#ffaa00";
  if (name.includes("ICMP")) return "#ffff00";
  return "#ffffff";
}

// "mail.example.org (203.0.113.7)" once a name is known, else the address.
function hostLabel(address) {
  const name = hostNames.get(address);
  return name === undefined ? address : `${name} (${address})`;
}

// Tooltips are built as HTML, so every value from the network is escaped.
function escapeHTML(value) {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function categoryName(index) {
  let categories = null;
  const current = myChart.getOption();
  if (current && Array.isArray(current.series) && current.series[0]) {
    const seriesCategories = current.series[0].categories;
    if (Array.isArray(seriesCategories) && seriesCategories.length > 0) categories = seriesCategories;
  }
  if (!categories) categories = option.categories;
  const category = categories[index];
  return category && category.name !== undefined ? category.name : "Unknown";
}

// A large drawing is handed to the chart again only when what it shows
// changes, not for new packet counts: a tooltip reads the entry as it is now.
function currentEntry(params) {
  const d = params.data || {};
  if (params.dataType === "edge") return edgeMap.get(edgeKey(d.source, d.target, d.protocol, d.dstPort)) ?? d;
  if (params.dataType === "node") return nodeMap.get(d.id) ?? d;
  return d;
}

function formatTooltip(shown) {
  const params = asGraphItem(shown);
  const d = currentEntry(params);
  if (params.dataType === "edge") {
    return [
      "<b>Connection</b>",
      `${escapeHTML(hostLabel(d.sourceName))} → ${escapeHTML(hostLabel(d.targetName))}`,
      `<b>Protocol:</b> ${escapeHTML(d.protocol || "Unknown")}`,
      `<b>Port:</b> ${escapeHTML(d.dstPort || "N/A")}`,
      `<b>Packets:</b> ${escapeHTML(d.packets || "0")}`,
    ]
      .concat(withoutEmpty(sparklineFor("conversation", conversationId(d))))
      .concat(exportersOf(d).length ? [`<b>Reported by:</b> ${exportersOf(d).map(escapeHTML).join(", ")}`] : [])
      .join("<br/>");
  }
  if (params.dataType === "node" && d.group !== undefined) return groupTooltip(d);
  if (params.dataType === "node") {
    return [
      `<b>IP:</b> ${escapeHTML(hostLabel(d.name))}`,
      `<b>MAC:</b> ${escapeHTML(macWithVendor(d.mac))}`,
      `<b>Network:</b> ${escapeHTML(categoryName(d.category))}`,
      `Internal: ${isInternalIP(d.name) ? "Yes" : "No"}`,
    ]
      .concat(withoutEmpty(sparklineFor("host", d.name)))
      .join("<br/>");
  }
  return "";
}

const option = {
  backgroundColor: "#1a1a1a",
  tooltip: {
    trigger: "item",
    confine: true,
    formatter: formatTooltip,
  },
  categories: [
    { name: "Internal Network", itemStyle: { color: "#00FF00" } },
    { name: "External Internet", itemStyle: { color: "#FF3333" } },
  ],
  series: [
    {
      type: "graph",
      layout: "circular",
      roam: true,
      animation: true,
      layoutAnimation: false,
      label: {
        show: true,
        position: "bottom",
        color: "#ffffff",
        fontSize: 14,
        formatter: (params) => hostLabel(params.data.name),
      },
      edgeLabel: { show: false },
      force: { repulsion: 15000, edgeLength: [300, 500], gravity: 0.05 },
      data: [],
      links: [],
      lineStyle: { ...EDGE_LINE_STYLE },
      itemStyle: {},
      emphasis: {
        focus: "adjacency",
        lineStyle: { width: 4, color: "#00FFFF", opacity: 1 },
        itemStyle: { color: "#FFFF00", borderColor: "#FFFFFF", borderWidth: 2 },
        label: { color: "#FFFF00" },
      },
    },
  ],
};
myChart.setOption(option);

// A host matches by its address or by the name learned for it.
function nameMatches(address) {
  if (String(address ?? "").toLowerCase().includes(searchTerm)) return true;
  const name = hostNames.get(address);
  return name !== undefined && name.toLowerCase().includes(searchTerm);
}

// Above this many drawn lines or dots the drawing is a large one (below):
// no animation, and no label on any dot but the search's matches. A circle of
// hundreds of labels is unreadable anyway, and every tooltip still names its
// host.
const ANIMATION_LIMIT = 1000;
const LABEL_LIMIT = 500;

function nodeItem(node, searching) {
  const matches = searching && nodeStandsOut(node);
  const item = {
    ...node,
    itemStyle: { opacity: searching && !matches ? 0.2 : 1.0 },
    label: { show: !searching || matches, color: matches ? "#FFFF00" : "#ffffff" },
  };
  if (node.group !== undefined) item.symbolSize = groupDotSize(node.group);
  if (changeBase !== null && asOf === null) markNodeChange(item);
  return item;
}

function linkMatches(edge) {
  const sourceNode = nodeMap.get(edge.source);
  const targetNode = nodeMap.get(edge.target);
  return Boolean((sourceNode && nameMatches(sourceNode.name)) || (targetNode && nameMatches(targetNode.name)));
}

function linkItem(edge, searching) {
  const matches = searching && linkStandsOut(edge);
  const item = { ...edge, lineStyle: { ...edge.lineStyle, opacity: searching && !matches ? 0.1 : EDGE_LINE_STYLE.opacity } };
  if (changeBase !== null && asOf === null) markEdgeChange(item);
  return item;
}

// Counts as the page writes them, in the counter, the panel and the health line.
const numberFormat = new Intl.NumberFormat("en-US");
const secondsFormat = new Intl.NumberFormat("en-US", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

// ---- redraw ------------------------------------------------------------------

// A dot looks as its address says; a line as its ends and its protocol say
// (the port only tells it apart). Packet counts show only in tooltips.
function sameDots(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && (a[i].id !== b[i].id || a[i].name !== b[i].name)) return false;
  return true;
}

function sameLines(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (x.source !== y.source || x.target !== y.target || x.protocol !== y.protocol || x.dstPort !== y.dstPort) return false;
  }
  return true;
}

function renderGraphEcharts() {
  resizeChartIfNeeded();
  const source = drawnSource();
  const { nodes, edges } = filteredByExporter(source.nodes, source.edges);
  const colouring = lineColouring();
  findFocus();
  const searching = highlighting();
  // A summed line between groups takes the colour of its first member, so
  // groups are given the coloured edges; otherwise only the drawn ones are coloured.
  let shown;
  if (asOf !== null) shown = asOfShown(nodes, edges);
  else shown = grouping !== null ? groupedSet(nodes, colouredByExporter(edges)) : drawnSet(nodes, edges, searching);
  const lines = grouping !== null ? shown.edges : colouredByExporter(shown.edges);
  const large = shown.edges.length > ANIMATION_LIMIT || shown.nodes.length > LABEL_LIMIT;
  // A small drawing below the cap is handed to the chart whole at every
  // redraw, as it always was; a large or capped one only when it would look
  // different.
  const capped = shown.edges.length < edges.length || grouping !== null;
  const unchanged =
    (capped || large) &&
    large === drawn.large &&
    searchTerm === drawn.searchTerm &&
    focusedHost === drawn.focusedHost &&
    namesVersion === drawn.namesVersion &&
    colouring === drawn.colouring &&
    sameDots(shown.nodes, drawn.nodes) &&
    sameLines(shown.edges, drawn.edges);

  if (!unchanged) {
    if (large) {
      drawLarge(shown.nodes, lines, searching);
    } else {
      const nodeItems = shown.nodes.map((node) => nodeItem(node, searching));
      const linkItems = lines.map((edge) => linkItem(edge, searching));
      const series = { data: nodeItems, links: linkItems, categories: option.categories };
      if (drawn.large) drawSmallAgain(series);
      else myChart.setOption({ series: [series] }, false);
    }
    drawn = { nodes: shown.nodes, edges: shown.edges, searchTerm, focusedHost, large, namesVersion, colouring };
  }
  nodeInfo.textContent = `Nodes: ${nodes.length} | Connections: ${edges.length}`;
  if (grouping === null) showDrawCap(shown.edges.length, edges.length);
  else drawCapInfo.hidden = true;
  showSearchCount(nodes);
  showGroupControls(nodes.length);
  latestData = { nodes, edges };
}

// The one way the state reaches the screen. The closed panel is left alone:
// opening it marks the state dirty.
function redraw() {
  renderGraphEcharts();
  if (menuOpen) renderSidePanel();
  isDirty = false;
}

// At most one redraw per animation frame, and none while nothing changed.
function renderLoop() {
  try {
    notePixelRatio();
    if (isDirty && !paused) redraw();
  } finally {
    requestAnimationFrame(renderLoop);
  }
}
