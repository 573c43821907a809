// The legend: what the dots' and the lines' colours say, read from the same
// category list and protocol colours the drawing uses, so the two cannot
// drift apart. Open at load; one click folds it to its title. Under the
// colouring by exporter the lines' part names the exporters instead.

// Every protocol the page colours, by the first name that takes the colour.
const LEGEND_PROTOCOLS = [
  ["TCP", "TCP"],
  ["UDP", "UDP"],
  ["ICMP", "ICMP"],
  ["Unknown", "any other protocol"],
];

// What each category means, in the words of the rule that sets it.
const LEGEND_CATEGORY_TEXT = ["private IPv4 (10/8, 172.16/12, 192.168/16)", "every other address"];

function legendEntries() {
  const dots = option.categories.map((category, i) => ({
    kind: "dot",
    color: category.itemStyle.color,
    text: `${category.name}: ${LEGEND_CATEGORY_TEXT[i] ?? category.name}`,
  }));
  const lines =
    colourBy === "exporter"
      ? exporterLegendLines()
      : LEGEND_PROTOCOLS.map(([protocol, text]) => ({ kind: "line", color: getProtocolColor(protocol), text }));
  const { emphasis } = option.series[0];
  const marks = [
    { kind: "line", color: emphasis.lineStyle.color, text: "the pointed or focused host's conversations" },
    { kind: "dot", color: "#888888", text: "a larger dot: a group of hosts (count in its label)" },
  ];
  return [...dots, ...lines, ...marks];
}

function legendItem({ kind, color, text }) {
  const item = document.createElement("li");
  const swatch = document.createElement("span");
  swatch.className = kind === "dot" ? "legend-dot" : "legend-line";
  swatch.dataset.color = color;
  if (kind === "dot") swatch.style.background = color;
  else swatch.style.borderTopColor = color;
  const label = document.createElement("span");
  label.textContent = text;
  item.append(swatch, label);
  return item;
}

function buildLegend() {
  const toggle = pageButton("legend-toggle", "Legend");
  toggle.setAttribute("aria-expanded", "true");
  toggle.setAttribute("aria-controls", "legend-list");
  const list = document.createElement("ul");
  list.id = "legend-list";
  list.append(...legendEntries().map(legendItem));
  toggle.addEventListener("click", () => {
    list.hidden = !list.hidden;
    toggle.setAttribute("aria-expanded", String(!list.hidden));
  });
  legendBox.replaceChildren(toggle, list);
}

// The entries again, after what the lines' colours say has changed; the
// legend stays open or folded as it was.
function refreshLegend() {
  const list = document.getElementById("legend-list");
  if (list) list.replaceChildren(...legendEntries().map(legendItem));
}
