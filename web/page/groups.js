// Groups at scale: with more hosts than a circle can show, hosts may be
// drawn as groups by address prefix, one dot each with its host count and
// summed packets, and the lines between groups summed by protocol. A click
// on a group expands it into its hosts; its chip below the top bar collapses
// it again. Internal IPv4 goes by /24 and IPv6 by /64, external hosts by a
// coarser prefix; the lengths are chosen in the top bar, and when even they
// leave too many dots the external prefix is made coarser until they fit.

// Offered from this many hosts on, the count at which the circle stops
// labelling its dots.
const GROUPS_OFFERED_FROM = LABEL_LIMIT;
// The most dots a grouped drawing is allowed before it coarsens.
const GROUP_DOT_LIMIT = 500;
const GROUP_PREFIX_CHOICES = [
  { text: "/24 · external /16", v4: 24, v6: 64, externalV4: 16, externalV6: 48 },
  { text: "/16 · external /8", v4: 16, v6: 48, externalV4: 8, externalV6: 32 },
  { text: "/28 · external /24", v4: 28, v6: 96, externalV4: 24, externalV6: 64 },
];

// ---- addresses as bits --------------------------------------------------------

function ipv4Bits(text) {
  const parts = text.split(".");
  if (parts.length !== 4) return null;
  let value = 0n;
  for (const part of parts) {
    const n = Number(part);
    if (!/^\d{1,3}$/.test(part) || n > 255) return null;
    value = (value << 8n) | BigInt(n);
  }
  return value;
}

function ipv6Bits(text) {
  if (!text.includes(":")) return null;
  let head = text;
  let tailV4 = null;
  const lastColon = text.lastIndexOf(":");
  if (text.slice(lastColon + 1).includes(".")) {
    tailV4 = ipv4Bits(text.slice(lastColon + 1));
    if (tailV4 === null) return null;
    head = `${text.slice(0, lastColon + 1)}0:0`;
  }
  const halves = head.split("::");
  if (halves.length > 2) return null;
  const words = (half) => (half === "" ? [] : half.split(":"));
  const left = words(halves[0]);
  const right = halves.length === 2 ? words(halves[1]) : [];
  const missing = 8 - left.length - right.length;
  if (missing < 0 || (halves.length === 1 && missing !== 0)) return null;
  let value = 0n;
  for (const word of [...left, ...Array(missing).fill("0"), ...right]) {
    if (!/^[0-9a-fA-F]{1,4}$/.test(word)) return null;
    value = (value << 16n) | BigInt(parseInt(word, 16));
  }
  if (tailV4 !== null) value = (value & ~0xffffffffn) | tailV4;
  return value;
}

function prefixText(bits, width, length) {
  const kept = (bits >> BigInt(width - length)) << BigInt(width - length);
  if (width === 32) {
    const bytes = [24n, 16n, 8n, 0n].map((shift) => Number((kept >> shift) & 255n));
    return `${bytes.join(".")}/${length}`;
  }
  const words = [];
  for (let shift = 112n; shift >= 0n; shift -= 16n) words.push(Number((kept >> shift) & 0xffffn).toString(16));
  // The longest run of zero words becomes "::", as addresses are written.
  let best = { at: -1, length: 0 };
  for (let i = 0; i < 8; ) {
    let j = i;
    while (j < 8 && words[j] === "0") j++;
    if (j - i > best.length && j - i > 1) best = { at: i, length: j - i };
    i = j === i ? i + 1 : j;
  }
  const text =
    best.at < 0 ? words.join(":") : `${words.slice(0, best.at).join(":")}::${words.slice(best.at + best.length).join(":")}`;
  return `${text}/${length}`;
}

// Local IPv6 (loopback, link-local, unique local) groups as internal does.
function isLocalIPv6(bits) {
  return bits === 1n || bits >> 118n === 0x3fan || bits >> 121n === 0x7en;
}

// The group a host's address falls in, by the prefixes in force.
function groupIdOf(address, prefixes) {
  const text = String(address ?? "");
  const v4 = ipv4Bits(text);
  if (v4 !== null) return `group ${prefixText(v4, 32, isInternalIP(text) ? prefixes.v4 : prefixes.externalV4)}`;
  const v6 = ipv6Bits(text);
  if (v6 !== null) return `group ${prefixText(v6, 128, isLocalIPv6(v6) ? prefixes.v6 : prefixes.externalV6)}`;
  return `group ${text}`;
}

// ---- the grouped drawing ------------------------------------------------------

function groupDotSize(group) {
  return Math.min(40, 10 + 4 * Math.log2(group.hosts));
}

function groupTooltip(node) {
  const { group } = node;
  return [
    `<b>Group:</b> ${escapeHTML(group.prefix)}`,
    `<b>Hosts:</b> ${escapeHTML(group.hosts)}`,
    `<b>Packets:</b> ${escapeHTML(group.packets)}`,
    "A click shows its hosts",
  ].join("<br/>");
}

// Each host's group id, or its own id while its group is expanded.
function placeHosts(nodes, prefixes) {
  const place = new Map();
  const groups = new Map();
  for (const node of nodes) {
    const id = groupIdOf(node.name, prefixes);
    if (expandedGroups.has(id)) {
      place.set(node.id, node.id);
      continue;
    }
    place.set(node.id, id);
    let group = groups.get(id);
    if (!group) {
      group = { prefix: id.slice("group ".length), hosts: 0, packets: 0, ids: new Set(), matches: 0, category: node.category };
      groups.set(id, group);
    }
    group.hosts++;
    group.ids.add(node.id);
    if (searchTerm !== "" && nameMatches(node.name)) group.matches++;
    // A group is internal only when all its hosts are.
    if (node.category !== 0) group.category = node.category;
  }
  return { place, groups };
}

function coarser(prefixes) {
  return { ...prefixes, externalV4: Math.max(4, prefixes.externalV4 - 4), externalV6: Math.max(8, prefixes.externalV6 - 8) };
}

function groupedSet(nodes, edges) {
  let prefixes = grouping;
  let placed = placeHosts(nodes, prefixes);
  while (placed.groups.size > GROUP_DOT_LIMIT && prefixes.externalV4 > 4) {
    prefixes = coarser(prefixes);
    placed = placeHosts(nodes, prefixes);
  }
  const { place, groups } = placed;
  const shownNodes = [];
  const seen = new Set();
  let inGroups = 0;
  for (const node of nodes) {
    const at = place.get(node.id);
    if (at === node.id) {
      shownNodes.push(node);
      continue;
    }
    inGroups++;
    if (seen.has(at)) continue;
    seen.add(at);
    const group = groups.get(at);
    shownNodes.push({ id: at, name: `${group.prefix} (${group.hosts})`, mac: "", category: group.category, group });
  }
  const lines = new Map();
  for (const edge of edges) {
    const source = place.get(edge.source);
    const target = place.get(edge.target);
    if (source === undefined || target === undefined) continue;
    if (groups.has(source)) groups.get(source).packets += edge.packets;
    if (groups.has(target) && target !== source) groups.get(target).packets += edge.packets;
    if (source === edge.source && target === edge.target) {
      lines.set(edgeKey(edge.source, edge.target, edge.protocol, edge.dstPort), edge);
      continue;
    }
    const key = `${source}->${target}:${edge.protocol}`;
    const line = lines.get(key);
    if (line) {
      line.packets += edge.packets;
      continue;
    }
    const name = (id, fallback) => (groups.has(id) ? groups.get(id).prefix : fallback);
    lines.set(key, {
      source,
      target,
      sourceName: name(source, edge.sourceName),
      targetName: name(target, edge.targetName),
      protocol: edge.protocol,
      dstPort: 0,
      packets: edge.packets,
      lineStyle: edge.lineStyle,
    });
  }
  // The cap holds for the summed lines too: the busiest of them.
  let shownEdges = Array.from(lines.values());
  if (shownEdges.length > drawCap) shownEdges = shownEdges.sort((a, b) => b.packets - a.packets).slice(0, drawCap);
  groupView = { prefixes, inGroups, groups: groups.size };
  return { nodes: shownNodes, edges: shownEdges };
}

// ---- the controls -------------------------------------------------------------

function expandGroup(id) {
  expandedGroups.add(id);
  isDirty = true;
}

function collapseGroup(id) {
  expandedGroups.delete(id);
  isDirty = true;
}

// Focus reaches a host inside a group: its group opens.
function revealInGroups(id) {
  if (grouping === null) return;
  const node = nodeMap.get(id);
  if (node) expandedGroups.add(groupIdOf(node.name, groupView?.prefixes ?? grouping));
}

function setGrouping(choice) {
  grouping = choice;
  expandedGroups.clear();
  groupView = null;
  isDirty = true;
}

function buildGroupControls() {
  const toggle = pageButton("groups-btn", "Group hosts");
  toggle.setAttribute("aria-pressed", "false");
  toggle.hidden = true;
  const prefixes = document.createElement("select");
  prefixes.id = "group-prefixes";
  prefixes.setAttribute("aria-label", "Group prefix lengths");
  prefixes.hidden = true;
  prefixes.append(
    ...GROUP_PREFIX_CHOICES.map((choice, i) => {
      const opt = document.createElement("option");
      opt.value = String(i);
      opt.textContent = choice.text;
      return opt;
    }),
  );
  const count = document.createElement("span");
  count.id = "group-count";
  count.hidden = true;
  const expanded = document.createElement("span");
  expanded.id = "group-chips";
  toggle.addEventListener("click", () => setGrouping(grouping === null ? GROUP_PREFIX_CHOICES[Number(prefixes.value)] : null));
  prefixes.addEventListener("change", () => setGrouping(GROUP_PREFIX_CHOICES[Number(prefixes.value)]));
  expanded.addEventListener("click", (event) => {
    const chip = event.target.closest("[data-group]");
    if (chip) collapseGroup(chip.dataset.group);
  });
  viewControls.replaceChildren(toggle, prefixes, count, expanded);
}

function groupChip(id) {
  const chip = document.createElement("button");
  chip.type = "button";
  chip.className = "group-chip";
  chip.dataset.group = id;
  chip.textContent = `${id.slice("group ".length)} ×`;
  chip.title = "Collapse this group";
  return chip;
}

function showGroupControls(hosts) {
  const toggle = document.getElementById("groups-btn");
  const on = grouping !== null;
  toggle.hidden = !on && hosts < GROUPS_OFFERED_FROM;
  toggle.setAttribute("aria-pressed", String(on));
  toggle.textContent = on ? "Ungroup" : "Group hosts";
  document.getElementById("group-prefixes").hidden = !on;
  const count = document.getElementById("group-count");
  count.hidden = !on;
  if (on && groupView) {
    const external = groupView.prefixes.externalV4 === grouping.externalV4 ? "" : `, external by /${groupView.prefixes.externalV4}`;
    count.textContent = `${numberFormat.format(groupView.inGroups)} hosts in groups${external}`;
  }
  const chips = document.getElementById("group-chips");
  const ids = on ? [...expandedGroups] : [];
  if (chips.childElementCount !== ids.length || ids.some((id, i) => chips.children[i].dataset.group !== id)) {
    chips.replaceChildren(...ids.map(groupChip));
  }
}
