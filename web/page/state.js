// The page's script. The files of web/page are joined, in the order
// web/shell.html lists them, into one classic script, so that their top-level
// names are the window's. The browser tests (tests/browser) and the redraw
// benchmark (bench/browser) read and call these names from outside, so
// renaming one is a change to them too:
//   state      nodeMap, edgeMap, hostNames, latestData, isDirty, searchTerm,
//              menuOpen, edgeRecency, drawn, drawCap, busiest, focusedHost,
//              grouping, expandedGroups, serverReachable, edgeExporters,
//              exporterFilter, colourBy, vendorByMac, paused, waitingChanges,
//              changeBase, historySeconds
//   chart      myChart, option (its tooltip formatter); of a large drawing
//              largeEntries, circlePoint, hoverOverlay
//   elements   interfaceSelector, slideMenu
//   endpoints  API_BASE_URL, WS_URL
//   functions  start, processFullSnapshot, applyDelta, applyNames, hostLabel,
//              renderGraphEcharts (wrapped to count redraws), renderSidePanel,
//              isInternalIP, getProtocolColor
// They also rely on the ids of the top bar, #graph, #slide-menu and
// #connection-list, and on the console lines the script writes.

// Every request goes back to the origin that served this page.
const API_BASE_URL = `${window.location.protocol}//${window.location.host}`;
const WS_URL = `${window.location.protocol === "https:" ? "wss" : "ws"}://${window.location.host}/ws`;

// Throws when the charting library failed to load or failed its integrity
// check; the page then stays inert instead of talking to the server.
const myChart = echarts.init(document.getElementById("graph"));

// ---- state -----------------------------------------------------------------
// Everything the page knows lives here, and every name the script changes
// after it starts. Handlers change these and set isDirty; only redraw() turns
// them into the chart, the counter and the panel.

// The page's copy of the traffic graph. Map keeps insertion order, which is
// the order of the dots on the circle, of the CSV rows and of panel ties.
const nodeMap = new Map();
const edgeMap = new Map();
// Host names the server learned from the wire, by address text. Kept apart
// from the copy, so the exports keep their form; bumped on every change.
const hostNames = new Map();
let namesVersion = 0;
// The flow exporters that reported an edge, by "source|target|protocol|port"
// (addresses), while the server collects flows; asked for by exporters.js.
let edgeExporters = new Map();
let exporterPolling = false;
// "" draws every connection; CAPTURED_ONLY those no exporter reported; an
// exporter's name those it reported.
let exporterFilter = "";
// What a line's colour says: "protocol", or "exporter" (which exporter
// reported it) once the server names exporters. exporterNames is the
// server's list, in its order, which fixes each exporter's colour;
// exportersVersion changes with every answer.
let colourBy = "protocol";
let exporterNames = [];
let exportersVersion = 0;
// The vendor of each MAC the server could name (vendors.js); a MAC asked
// about that has none is kept apart so it is not asked about again.
const vendorByMac = new Map();
const macsWithoutVendor = new Set();
let vendorsAsking = false;
// What was last drawn, as the JSON export writes it.
let latestData = { nodes: [], edges: [] };
let isDirty = false;
let searchTerm = "";
let menuOpen = false;
// The interface the server last confirmed capturing on; null while none is.
let capturedInterface = null;
// The question for the interface list under way, if any (interfaces.js).
let interfacesRefresh = null;
// When each entry last changed: the drawing cap's tie-break.
const edgeRecency = new Map();
let recencyCounter = 0;

// The drawing cap (draw_cap.js): how many conversations the chart draws,
// read from storage by start(), and the busiest of them, followed as entries
// change instead of chosen again from the whole copy at every redraw: a heap
// with the quietest kept one at its root, and each kept key's place in it.
// What could let an entry outside overtake one inside (a kept entry removed
// or grown quieter, the copy emptied, another cap) makes the next redraw
// choose again.
let drawCap = null;
const busiest = { cap: 0, heap: [], place: new Map(), valid: false };
// What was handed to the chart last, to leave a large drawing alone when a
// redraw would show the same dots and lines with the same search.
let drawn = { nodes: [], edges: [], searchTerm: "", focusedHost: null, large: false, namesVersion: 0, colouring: "protocol" };

// A large drawing (large_drawing.js): the entries each of its series draws,
// by series id, in the series' order; the flat coordinates of each lines
// series, by series id; where each drawn dot is, by node id.
let largeEntries = new Map();
let largeLines = new Map();
let largePoints = new Map();
// Every large redraw names its series anew, so the chart makes them afresh:
// a lines series given new flat coordinates by merging reads them at the old
// ones' offsets.
let largeGeneration = 0;
// Where the pointer last was, in the chart's pixels. Noted before the chart
// itself sees the move, so a tooltip being made reads where it is now.
const pointer = { x: NaN, y: NaN };
// The dot of a large drawing lit under the pointer, and what lights it.
let hoveredDot = null;
let hoverOverlay = null;

// How many of the connections panel's lines are built (panel.js); start()
// sets the first page.
let panelLineLimit = 0;
// The drop counters of the last capture health answer, to tell growth.
let lastStats = null;

// The host looked at (focus.js): its node id, or null. Its conversations are
// drawn whatever the cap, its peers labelled, the rest faded; the panel
// lists its conversations only.
let focusedHost = null;
// Its conversations and its peers' ids, found anew at each redraw.
let focusEdges = [];
let focusPeers = new Set();
// Hosts drawn as groups by address prefix (groups.js): off, or the prefix
// lengths in use; the groups a click expanded, by group id; and what the
// last grouped redraw made of the copy, for the tooltips and the clicks.
let grouping = null;
const expandedGroups = new Set();
let groupView = null;
// Whether the page's WebSocket is open (status.js), and how many attempts
// in a row found the server gone.
let serverReachable = false;
let failedConnects = 0;
// The chart follows the window: a resize or a new pixel ratio marks it, and
// the next redraw resizes it (layout.js).
let sizeChanged = false;
let drawnPixelRatio = window.devicePixelRatio;
// Pause (pause.js): the drawing holds still while the copy goes on taking
// messages; how many changes came since, to draw at once on resume.
let paused = false;
let waitingChanges = 0;
// What changed since a moment (changes.js): null, or the copy's edge packets
// and host ids at that moment, and when it was; the list's order; and the
// page's own copies of its counts, one a minute for ten minutes, for a moment
// picked in the past.
let changeBase = null;
let changeSort = "growth";
let keptCounts = [];
// The server's kept seconds of the capture (timeline.js), oldest first, and
// the second under the pointer.
let historySeconds = [];
// The "as of" view (as_of.js): null while live, else the kept copy drawn.
let asOf = null;
// Sparklines (sparklines.js) by "host ADDR" or "conversation KEY": the SVG
// made from the last answer, when it came, whether one is being asked.
const sparklines = new Map();
let timelineHover = null;

// ---- end of state ----------------------------------------------------------

// The page's elements, all in web/shell.html.
const interfaceSelector = document.getElementById("interfaceSelector");
const searchBar = document.getElementById("search-bar");
const nodeInfo = document.getElementById("node-info");
const slideMenu = document.getElementById("slide-menu");
const connectionList = document.getElementById("connection-list");
const drawCapInfo = document.getElementById("draw-cap-info");
const drawCapSelector = document.getElementById("draw-cap");
const exporterFilterSelector = document.getElementById("exporter-filter");
const colourBySelector = document.getElementById("colour-by");
const interfaceMessage = document.getElementById("interface-message");
const interfaceMessageText = document.getElementById("interface-message-text");
const captureHealth = document.getElementById("capture-health");
const captureFilter = document.getElementById("capture-filter");
const captureFilterError = document.getElementById("capture-filter-error");
const captureFilterState = document.getElementById("capture-filter-state");
const searchCount = document.getElementById("search-count");
const topBar = document.getElementById("top-bar");
const connectionsButton = document.getElementById("connections-btn");
const connectionBanner = document.getElementById("connection-banner");
const legendBox = document.getElementById("legend");
const pauseButton = document.getElementById("pause-btn");
const pauseState = document.getElementById("pause-state");
const timelineCanvas = document.getElementById("timeline-canvas");
const timelineReadout = document.getElementById("timeline-readout");
const changesBox = document.getElementById("changes");
const asOfState = document.getElementById("as-of-state");
const asOfText = document.getElementById("as-of-text");
const changesTitle = document.getElementById("changes-title");
const changesList = document.getElementById("changes-list");
const viewControls = document.getElementById("view-controls");
