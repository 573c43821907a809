// The connections panel, opened from the title: conversations grouped by
// source, busiest first.

function toggleMenu() {
  setMenuOpen(!menuOpen);
}

// The same order as localeCompare, many times faster over a long list.
const targetOrder = new Intl.Collator();

// A list of a hundred thousand lines takes seconds to build and nobody reads
// it: the panel builds the first lines of the busiest groups and offers the
// rest a page at a time.
const PANEL_PAGE_LINES = 2000;

function renderSidePanel() {
  const groups = new Map();
  const listed = panelEdges();
  for (const edge of listed) {
    let group = groups.get(edge.sourceName);
    if (!group) {
      group = { source: edge.sourceName, edges: [], totalPackets: 0 };
      groups.set(edge.sourceName, group);
    }
    group.edges.push(edge);
    group.totalPackets += edge.packets;
  }
  // Array sort is stable: equal totals keep the order of first appearance.
  const ordered = Array.from(groups.values()).sort((a, b) => b.totalPackets - a.totalPackets);

  const boxes = [];
  let lines = 0;
  for (const group of ordered) {
    if (lines >= panelLineLimit) break;
    const box = connectionGroupBox(group, panelLineLimit - lines);
    lines += box.childElementCount - 1;
    boxes.push(box);
  }
  const total = focusedHost === null ? edgeMap.size : listed.length;
  if (lines < total) boxes.push(moreLinesButton(total - lines));
  const spark = focusSparkline();
  if (spark !== null) boxes.unshift(spark);
  connectionList.replaceChildren(...boxes);
}

function connectionGroupBox(group, room) {
  const box = document.createElement("div");
  box.className = "connection-group";

  const header = document.createElement("div");
  header.className = "source-header";
  header.dataset.host = group.edges[0].source;
  const source = document.createElement("span");
  source.textContent = `Source: ${hostLabel(group.source)}`;
  const vendor = vendorByMac.get(nodeMap.get(group.edges[0].source)?.mac);
  if (vendor) source.title = `MAC vendor: ${vendor}`;
  const total = document.createElement("span");
  total.className = "source-total-packets";
  total.textContent = `Total Pkts: ${group.totalPackets}`;
  header.append(source, total);
  box.appendChild(header);

  const targets = group.edges.sort((a, b) => targetOrder.compare(String(a.targetName), String(b.targetName)));
  for (const edge of targets.slice(0, room)) {
    const item = document.createElement("div");
    item.className = "connection-item";
    item.dataset.host = edge.target;
    item.textContent = `→ ${hostLabel(edge.targetName)} (${edge.protocol}:${edge.dstPort}, ${edge.packets} packets)`;
    box.appendChild(item);
  }
  return box;
}

function moreLinesButton(remaining) {
  const more = document.createElement("button");
  more.id = "connection-list-more";
  more.textContent = `show ${numberFormat.format(Math.min(remaining, PANEL_PAGE_LINES))} more of ${numberFormat.format(remaining)} connections`;
  more.addEventListener("click", () => {
    panelLineLimit += PANEL_PAGE_LINES;
    isDirty = true;
  });
  return more;
}
