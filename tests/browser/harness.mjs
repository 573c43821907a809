// Shared harness for the page tests: starts the real hostloom binary as root,
// drives Debian's chromium through playwright-core, answers the charting
// library's CDN request from the installed npm package (a binary that
// embeds the library serves it itself), and makes real loopback traffic for
// the capture to see.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { wineCommand, wineEnvironment, wineLogPath, winePrefix } from './wine.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// The page as the executable serves it, in the library's CDN form: the files of
// a web/ folder joined by the build's own step.
export function joinPage(webDir) {
  const output = path.join(os.tmpdir(), `hostloom-page-${process.pid}-${crypto.randomUUID()}.html`);
  try {
    const script = path.join(repoRoot, 'cmake', 'PageAssemble.cmake');
    execFileSync('cmake', [`-DSHELL=${path.join(webDir, 'shell.html')}`, `-DOUTPUT=${output}`, '-P', script]);
    return fs.readFileSync(output);
  } finally {
    fs.rmSync(output, { force: true });
  }
}

// The page of the tree being tested.
let treePage = null;
export function assembledPage() {
  treePage ??= joinPage(path.join(repoRoot, 'web'));
  return treePage;
}
export const libraryPath = path.join(repoRoot, 'node_modules', 'echarts', 'dist', 'echarts.min.js');
export const libraryUrl = 'https://cdn.jsdelivr.net/npm/echarts@5.4.3/dist/echarts.min.js';
// Where a binary that embeds the library serves it.
export const servedLibraryPath = '/echarts-5.4.3.min.js';
export const ZERO_COUNTER = 'Nodes: 0 | Connections: 0';

export const binaryPath = process.env.HOSTLOOM_BINARY ?? path.join(repoRoot, 'build', 'test', 'src', 'app', 'hostloom');

// Test artifacts (screenshots) go under the build folder, never into the tree.
export const artifactDir = process.env.HOSTLOOM_ARTIFACT_DIR ?? path.join(repoRoot, 'build', 'browser-artifacts');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value, or fails after `timeout` ms
// with the last value seen, so a failure says what the page actually held.
export async function waitFor(probe, { timeout = 5000, interval = 25, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      const shown = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${message}; last: ${shown}`);
    }
    await sleep(interval);
  }
}

export function sha384Integrity(buffer) {
  return `sha384-${crypto.createHash('sha384').update(buffer).digest('base64')}`;
}

// ---- the binary -------------------------------------------------------------

// The binary opens the default browser 500 ms after start; a stub on PATH
// keeps a real browser from starting during tests.
function writeXdgOpenStub(dir) {
  const stub = path.join(dir, 'xdg-open');
  fs.writeFileSync(stub, '#!/bin/sh\nexit 0\n');
  fs.chmodSync(stub, 0o755);
  return dir;
}

// `args` follow the binary's name on its command line. With `early`, it
// returns as soon as the start line is logged, before /graph may serve.
export async function startHostloom({ args: extraArgs = [], early = false } = {}) {
  if (!fs.existsSync(binaryPath)) {
    throw new Error(`hostloom binary not found at ${binaryPath}; build it or set HOSTLOOM_BINARY`);
  }
  const tmpdir = fs.mkdtempSync(path.join(os.tmpdir(), 'hostloom-run-'));
  const logPath = winePrefix ? wineLogPath() : path.join(tmpdir, 'hostloom-log.txt');
  // A Wine prefix keeps one log for every run: this run's part starts here.
  const logStart = fs.existsSync(logPath) ? fs.statSync(logPath).size : 0;
  const stubDir = writeXdgOpenStub(fs.mkdtempSync(path.join(tmpdir, 'bin-')));
  // Under Wine TMPDIR stays as it is: wineserver keeps its socket under it.
  const env = { ...process.env, PATH: `${stubDir}:${process.env.PATH}`, ...(winePrefix ? {} : { TMPDIR: tmpdir }) };
  const { command, args } = winePrefix ? wineCommand(binaryPath) : { command: binaryPath, args: [] };
  const proc = spawn(command, [...args, ...extraArgs], {
    env: winePrefix ? { ...env, ...wineEnvironment() } : env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  let exited = null;
  proc.on('exit', (code, signal) => (exited = { code, signal }));

  const readLog = () => (fs.existsSync(logPath) ? fs.readFileSync(logPath).subarray(logStart).toString('utf8') : '');
  const match = await waitFor(
    () => {
      if (exited) throw new Error(`hostloom exited early (${JSON.stringify(exited)}): ${output}${readLog()}`);
      return readLog().match(/--- Server starting on (http:\/\/[^\s]+) ---/);
    },
    { timeout: 15000, message: 'the server start line in hostloom-log.txt' },
  );
  const url = match[1].replace(/\/$/, '');
  const { port, hostname } = new URL(url);
  const embedsLibrary = (await (await fetch(`${url}/`)).text()).includes(`src="${servedLibraryPath}"`);
  const hostloom = {
    proc,
    tmpdir,
    url,
    // Whether the page loads its chart library from the binary, and so the
    // paths it asks for before its script runs.
    embedsLibrary,
    pageFiles: embedsLibrary ? ['/', servedLibraryPath] : ['/'],
    host: hostname,
    port: Number(port),
    readLog,
    get exited() {
      return exited;
    },
    async stop() {
      if (!exited) {
        const gone = new Promise((resolve) => proc.once('exit', resolve));
        proc.kill('SIGKILL');
        await gone;
      }
      fs.rmSync(tmpdir, { recursive: true, force: true });
    },
    getGraph: () => fetchJSON(`${url}/graph`),
    getInterfaces: () => fetchJSON(`${url}/interfaces`),
    setInterface: (name) =>
      fetch(`${url}/set-interface`, { method: 'POST', body: JSON.stringify({ interface: name }) }).then((r) => r.text()),
  };
  if (early) return hostloom;
  // The HTTP server answers before the first snapshot exists; wait for it so
  // every test starts from a server that serves /graph.
  await waitFor(async () => (await fetch(`${url}/graph`)).status === 200, {
    timeout: 10000,
    message: 'the first cached snapshot',
  });
  return hostloom;
}

async function fetchJSON(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.json();
}

// ---- the browser ------------------------------------------------------------

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hostloom-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// How the CDN answers: the package's exact file, a corrupted copy, nothing,
// or (for profiles that name the library's functions) its unminified build,
// which only a page without the integrity digest runs.
export function libraryBody(kind) {
  if (kind === 'readable') return fs.readFileSync(libraryPath.replace(/\.min\.js$/, '.js'));
  const body = fs.readFileSync(libraryPath);
  if (kind === 'corrupt') {
    const copy = Buffer.from(body);
    const at = copy.indexOf('echarts');
    copy[at] = 'E'.charCodeAt(0);
    return copy;
  }
  return body;
}

// Opens the page served by `url` in a fresh tab. The CDN request is answered
// locally; every other outside request is refused so that nothing is fetched
// from the network. `library` says how the library's request is answered,
// wherever the page asks for it: 'exact' (from the CDN: the package's file;
// from the binary: its own answer), 'corrupt' or 'unreachable'. `offline`
// refuses every outside request, the CDN's library too, as a network without
// the internet does. Console lines, same-origin requests and outside
// requests are recorded.
export async function openPage(context, url, { library = 'exact', offline = false, page: given } = {}) {
  const page = given ?? (await context.newPage());
  const consoleLines = [];
  const requests = [];
  const outside = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (error) => consoleLines.push({ type: 'pageerror', text: String(error) }));
  page.on('request', (req) => {
    if (req.url().startsWith(url)) requests.push({ method: req.method(), url: req.url(), body: req.postData() });
  });
  page.on('websocket', (ws) => requests.push({ method: 'WEBSOCKET', url: ws.url(), body: null }));
  const origin = new URL(url).origin;
  const ownLibrary = `${origin}${servedLibraryPath}`;
  await page.route(
    (u) => u.origin !== origin || (library !== 'exact' && u.href === ownLibrary),
    (route) => {
      const asked = route.request().url();
      if (asked !== ownLibrary) outside.push(asked);
      if ((asked !== libraryUrl && asked !== ownLibrary) || library === 'unreachable' || (offline && asked !== ownLibrary)) {
        return route.abort('internetdisconnected');
      }
      return route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'application/javascript; charset=utf-8', 'Access-Control-Allow-Origin': '*' },
        body: libraryBody(library),
      });
    },
  );
  await page.goto(`${url}/`);
  return { page, consoleLines, requests, outside };
}

export const consoleHas = (lines, text) => lines.some((l) => l.text.includes(text));

export async function waitForConsole(lines, text, timeout = 5000) {
  return waitFor(() => consoleHas(lines, text), { timeout, message: `console line "${text}"` });
}

// Opens the page like openPage and waits until its WebSocket is connected.
export async function openConnectedPage(context, url, options) {
  const opened = await openPage(context, url, options);
  await waitForConsole(opened.consoleLines, 'WebSocket connected.');
  return opened;
}

// The set-up every page suite shares: a fresh hostloom, a browser, and the
// page open with its WebSocket connected. With `capture`, the page has also
// switched the capture to lo and seen traffic from that address. With
// `relay`, the page is loaded through what relay(hostloom) returns ({ url,
// close }) instead of from the binary itself. With `openPage: false`, only
// the binary and the browser are started. What was started is stopped again
// when a later step fails, so a failed before() leaves nothing running behind
// the after() that finds nothing to close.
export async function startLivePage({ capture, relay, openPage: withPage = true, args } = {}) {
  const live = { hostloom: await startHostloom({ args }) };
  try {
    if (relay) live.relay = await relay(live.hostloom);
    live.browser = await launchBrowser();
    if (withPage) {
      const opened = await openConnectedPage(live.browser.context, live.relay?.url ?? live.hostloom.url);
      live.page = opened.page;
      live.consoleLines = opened.consoleLines;
      if (capture) await captureLoopback(live.page, capture);
    }
    return live;
  } catch (error) {
    await stopLivePage(live);
    throw error;
  }
}

async function stopLivePage(live) {
  await live.browser?.close();
  await live.relay?.close();
  await live.hostloom?.stop();
}

// A describe() around one live page from startLivePage(options). `body(live)`
// declares the tests; before they run, live holds hostloom, browser, page and
// consoleLines (and relay). The body may add its own before() for more
// set-up: it runs after the page is live. Whatever it passes to live.own()
// (anything with close() or stop()) is closed after the tests, last owned
// first, before the page, the relay and the binary.
export function describeLivePage(name, options, body) {
  describe(name, () => {
    const owned = [];
    const live = {
      own(resource) {
        owned.push(resource);
        return resource;
      },
    };
    before(async () => {
      Object.assign(live, await startLivePage(options));
    });
    after(async () => {
      for (const resource of owned.reverse()) await (resource.close ? resource.close() : resource.stop());
      await stopLivePage(live);
    });
    body(live);
  });
}

// Clicks a download button and reads the file the page saved.
export async function download(page, button) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
}

// What the page holds, read through its own top-level names.
export function readPage(page) {
  return page.evaluate(() => {
    const chart = myChart.getOption().series[0];
    return {
      nodes: Array.from(nodeMap.entries()),
      edges: Array.from(edgeMap.entries()),
      counter: document.getElementById('node-info').textContent,
      chartNodes: chart.data,
      chartLinks: chart.links,
      isDirty,
    };
  });
}

// What the chart draws, in either of the page's forms: the graph series of a
// small drawing, or the bulk series of a large one, each read with the
// entries the page keeps behind its items (and checked against the chart's
// own count of them). Dots by id, lines by key, the labelled search matches
// as [id, label shown], and whether any other dot shows a label on hover.
export function chartDrawing(page) {
  return page.evaluate(() => {
    const keyOf = (l) => `${l.source}->${l.target}:${l.protocol}:${l.dstPort}`;
    const all = myChart.getOption().series;
    if (all.length === 1 && all[0].type === 'graph') {
      const [graph] = all;
      return {
        form: 'graph',
        nodes: graph.data.map((n) => n.id),
        links: graph.links.map(keyOf),
        matched: graph.data.filter((n) => n.label?.color === '#FFFF00').map((n) => [n.id, n.label.show]),
        hoverLabel: graph.emphasis.label.show,
      };
    }
    const drawing = { form: 'large', nodes: [], links: [], matched: [], hoverLabel: false, series: [] };
    for (const series of all) {
      const kept = largeEntries.get(series.id);
      const held = series.type === 'scatter' && series.id !== 'matches' ? series.data.length / 2 : series.data.length;
      if (!kept || kept.length !== held) throw new Error(`series ${series.id}: ${held} items, ${kept?.length} entries`);
      // A lines series starts with a stand-in that stands for no entry.
      const entries = series.type === 'lines' ? kept.slice(1) : kept;
      const items = entries.length;
      const style = series.type === 'lines' ? series.lineStyle : series.itemStyle;
      drawing.series.push({ id: series.id, type: series.type, color: style?.color, opacity: style?.opacity, items });
      if (series.type === 'lines') drawing.links.push(...entries.map(keyOf));
      else drawing.nodes.push(...entries.map((n) => n.id));
      if (series.id === 'matches') drawing.matched.push(...entries.map((n) => [n.id, series.label.show]));
      else if (series.label?.show || series.emphasis?.label?.show) drawing.hoverLabel = true;
    }
    return drawing;
  });
}

// Whether the page's copy holds a host with this address.
export function hasNode(page, name) {
  return page.evaluate((n) => Array.from(nodeMap.values()).some((node) => node.name === n), name);
}

// Whether the page's copy holds a conversation with all the given fields:
// source and target address, destination port, packet count. A field left
// out matches any value.
export function hasEdge(page, { from, to, port, packets }) {
  const wanted = Object.entries({ sourceName: from, targetName: to, dstPort: port, packets }).filter(([, v]) => v !== undefined);
  return page.evaluate((w) => Array.from(edgeMap.values()).some((e) => w.every(([k, v]) => e[k] === v)), wanted);
}

// ---- loopback traffic ---------------------------------------------------------

// A UDP socket that receives and discards, so datagrams sent to it draw no
// "port unreachable" answers that would add ICMP conversations.
export async function udpSink(address) {
  const socket = dgram.createSocket(net.isIPv6(address) ? 'udp6' : 'udp4');
  socket.on('message', () => {});
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, address, resolve);
  });
  return { address, port: socket.address().port, close: () => new Promise((r) => socket.close(r)) };
}

export async function sendUdp({ from, to, port, count = 1 }) {
  const socket = dgram.createSocket(net.isIPv6(from) ? 'udp6' : 'udp4');
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, from, resolve);
  });
  try {
    for (let i = 0; i < count; i++) {
      await new Promise((resolve, reject) => socket.send(Buffer.from(`hostloom test ${i}`), port, to, (e) => (e ? reject(e) : resolve())));
    }
  } finally {
    await new Promise((r) => socket.close(r));
  }
}

// A TCP listener that accepts and closes, for real TCP conversations.
export async function tcpSink(address) {
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.resume();
    socket.end('ok');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, address, resolve);
  });
  return { address, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

export async function tcpExchange({ from, to, port }) {
  await new Promise((resolve, reject) => {
    const socket = net.connect({ host: to, port, localAddress: from }, () => socket.write('hello'));
    socket.on('data', () => {});
    socket.on('error', reject);
    socket.on('close', resolve);
  });
}

// Switches the page's capture interface through its selector and waits until
// the server has taken it (the POST answers only then).
export async function selectInterface(page, name) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/set-interface') && r.request().postData()?.includes(name));
  await page.selectOption('#interfaceSelector', name);
  await answered;
}

// Sends probe datagrams from `from` until the page shows that address: proves
// that the capture on the newly selected interface is running.
export async function warmUpCapture(page, from) {
  const sink = await udpSink('127.0.0.1');
  try {
    await waitFor(
      async () => {
        await sendUdp({ from, to: sink.address, port: sink.port });
        return hasNode(page, from);
      },
      { timeout: 10000, interval: 200, message: `capture on lo to show ${from}` },
    );
  } finally {
    await sink.close();
  }
}

// Switches the page to lo and waits until the capture there shows `probe`.
export async function captureLoopback(page, probe) {
  await selectInterface(page, 'lo');
  await warmUpCapture(page, probe);
}

let parkedCount = 0;

// The veth pairs that tests make come and go while other test files run
// beside them; a check of the whole interface list leaves them out.
export function isShortLivedTestInterface(name) {
  return /^hl(b\d+x|sw)\d+$/.test(name);
}

// Stops a server's capture the way it stops for a user: it is pointed at an
// interface that is listed but cannot be opened (the down end of a veth pair
// made here), answers 500 and waits for another choice. The pair goes again
// at once: the waiting capture holds nothing of it.
export async function parkCapture(hostloom) {
  const n = (process.pid * 8 + parkedCount++) % 16384;
  const name = `hlb${process.pid % 100000}x${parkedCount}`;
  const address = `198.19.${n >> 6}.${(n & 63) * 4 + 1}/30`;
  execFileSync('ip', ['link', 'add', name, 'type', 'veth', 'peer', 'name', `${name}p`]);
  try {
    execFileSync('ip', ['addr', 'add', address, 'dev', name]);
    await waitFor(async () => (await hostloom.getInterfaces()).includes(name), {
      message: `${name} in /interfaces`,
    });
    const answer = await fetch(`${hostloom.url}/set-interface`, {
      method: 'POST',
      body: JSON.stringify({ interface: name }),
    });
    if (answer.status !== 500) throw new Error(`parking the capture on ${name} answered ${answer.status}`);
  } finally {
    execFileSync('ip', ['link', 'del', name]);
  }
}

// Stops the capture and waits for the page's copy to settle, so that
// nothing changes the copy from here on.
export async function stopCapture(hostloom, page) {
  await parkCapture(hostloom);
  await waitForQuiet(page);
}

// Waits until the page's copy stops changing for `quietMs`, for checks that
// compare files with the maps.
export async function waitForQuiet(page, quietMs = 800, timeout = 10000) {
  const signature = () =>
    page.evaluate(() => JSON.stringify([Array.from(nodeMap.entries()), Array.from(edgeMap.entries()), isDirty]));
  let last = await signature();
  let since = Date.now();
  await waitFor(
    async () => {
      const now = await signature();
      if (now !== last) {
        last = now;
        since = Date.now();
      }
      return Date.now() - since >= quietMs && !JSON.parse(now)[2];
    },
    { timeout, interval: 100, message: 'the page copy to stay unchanged' },
  );
}

export function pickInterface(interfaces, wanted) {
  return interfaces.find((name) => name === wanted);
}
