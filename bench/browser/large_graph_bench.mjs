// The page against large graphs, this tree's page and a reference page side by
// side in one run, interleaved round by round (the machine is shared and
// noisy, so only figures taken together compare).
//
//   node bench/browser/large_graph_bench.mjs
//
// The graphs come from a stand-in server (graph_server.mjs) that speaks the
// page's routes and WebSocket: 100,000 conversations cannot be made over
// loopback in a bench's time, and what is measured here is the page's own
// work. redraw_bench.mjs measures the page against the real binary.
//
// For each size and each page: load (navigation to the first redraw that
// holds the whole snapshot), one redraw (start of the redraw to the painted
// frame after it, and to the chart's "finished" event, which also waits for
// its animation), a delta's arrival to the painted redraw that shows it, a
// search keystroke to its painted redraw, opening the connections panel to
// its painted frame, focus on a host and leaving it, hosts drawn as groups
// and one group expanded, a window resize, each to its painted redraw (a page
// without the feature gives none), the JSON and CSV exports, and the JS heap
// after a garbage collection. Every delta lifts one conversation above all others,
// so it always changes what a capped page draws; then every delta adds a new
// host, which moves every dot on the circle: the worst case.
//
// Environment: BENCH_SIZES ("2000x1,2000x10,10000x10": sources x ports),
// BENCH_ROUNDS (3), BENCH_SAMPLES (15 deltas per round),
// BENCH_REFERENCE (git revision of the reference page, default main),
// BENCH_REFERENCE_MAX_EDGES (20000: larger graphs run this page only),
// BENCH_PROFILE (1: after the timed rounds, one more run of each page and size
// under Chromium's sampling profiler, with the library's unminified build so
// that its functions have names; the top entries of the deltas' redraws and
// of the searches are printed with the figures).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { assembledPage, joinPage, launchBrowser, libraryBody, openPage, repoRoot, waitFor } from '../../tests/browser/harness.mjs';
import { REDRAW_STAGES, startProfile, stopProfile } from './cpu_profile.mjs';
import { spokeGraph, startGraphServer } from './graph_server.mjs';

const SIZES = (process.env.BENCH_SIZES ?? '2000x1,2000x10,10000x10').split(',').map((s) => s.split('x').map(Number));
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 15);
const REFERENCE = process.env.BENCH_REFERENCE ?? 'main';
const REFERENCE_MAX_EDGES = Number(process.env.BENCH_REFERENCE_MAX_EDGES ?? 20000);
const PROFILE = process.env.BENCH_PROFILE === '1';
// The server sends a delta every 200 ms while anything changes.
const DELTA_PERIOD_MS = 200;

const median = (all) => {
  const values = all.filter((v) => typeof v === 'number');
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return +sorted[Math.floor(sorted.length / 2)].toFixed(1);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Notes, inside the page, when each delta arrives and when each redraw
// starts, leaves the chart and reaches the screen (the frame after it).
function instrumentScript() {
  window.__bench = { arrivals: [], renders: [], panels: [], resizedAt: null };
  window.addEventListener('resize', () => (window.__bench.resizedAt = performance.timeOrigin + performance.now()));
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (!event.data.startsWith('{"nodes"')) {
          const sentAt = JSON.parse(event.data).benchSentAt;
          window.__bench.arrivals.push({ sentAt, at: performance.timeOrigin + performance.now() });
        }
      });
    }
  };
  window.addEventListener('DOMContentLoaded', () => {
    const render = window.renderGraphEcharts;
    window.renderGraphEcharts = function () {
      const record = { start: performance.timeOrigin + performance.now() };
      render();
      record.end = performance.timeOrigin + performance.now();
      window.__bench.renders.push(record);
      requestAnimationFrame(() => (record.painted = performance.timeOrigin + performance.now()));
      // The chart's own word that drawing and any animation are over: the
      // main thread is free again only then.
      const finished = () => {
        record.finished = performance.timeOrigin + performance.now();
        myChart.off('finished', finished);
      };
      myChart.on('finished', finished);
    };
    const panel = window.renderSidePanel;
    window.renderSidePanel = function () {
      panel();
      window.__bench.panels.push(performance.timeOrigin + performance.now());
    };
  });
}

// Sends `deltas` one period apart, as the server does, and sums up the
// redraws that followed: the median redraw (start to the painted frame, and
// to the chart's finished event) and the median time from a delta's sending
// to the painted redraw that shows it.
async function deltaPhase(page, server, deltas) {
  const seen = await page.evaluate(() => ({ renders: __bench.renders.length, arrivals: __bench.arrivals.length }));
  for (const delta of deltas) {
    server.broadcast({ ...delta, benchSentAt: Date.now() });
    await sleep(DELTA_PERIOD_MS);
  }
  await waitFor(() => page.evaluate((n) => __bench.arrivals.length >= n, seen.arrivals + deltas.length), {
    timeout: 60000,
    message: 'deltas',
  });
  await sleep(500);
  const { arrivals, renders } = await page.evaluate(() => __bench);
  const painted = renders.slice(seen.renders).filter((r) => r.painted);
  return {
    redrawMs: median(painted.map((r) => r.painted - r.start)),
    redrawSettledMs: median(painted.filter((r) => r.finished).map((r) => r.finished - r.start)),
    arrivalToRedrawMs: median(
      arrivals
        .slice(seen.arrivals)
        .map(({ sentAt, at }) => {
          const r = painted.find((x) => x.start >= at);
          return r ? r.painted - sentAt : null;
        })
        .filter((v) => v !== null),
    ),
  };
}

async function heapMiB(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return +(usedSize / 2 ** 20).toFixed(1);
}

// Waits in the page until a redraw that started at or after `since` has
// been painted; returns its paint time, or null when none came within
// `limitMs` (a page that does not redraw for it).
const paintedAfter = (page, since, limitMs = 120000) =>
  page.evaluate(
    ([since, limitMs]) =>
      new Promise((resolve) => {
        const poll = () => {
          const r = __bench.renders.find((x) => x.start >= since && x.painted);
          if (r) resolve(r.painted);
          else if (performance.timeOrigin + performance.now() - since > limitMs) resolve(null);
          else setTimeout(poll, 5);
        };
        poll();
      }),
    [since, limitMs],
  );

// Runs `action` (a function of `arg`, in the page) and gives the time from
// it to its painted redraw.
async function timeToPaint(page, action, arg) {
  const since = await page.evaluate(
    ([source, arg]) => {
      const at = performance.timeOrigin + performance.now();
      new Function('arg', source)(arg);
      return at;
    },
    [action, arg],
  );
  const painted = await paintedAfter(page, since, 10000);
  return painted === null ? null : painted - since;
}

// Focus on the last source (its conversations are the quietest, so a capped
// drawing must add them) and leaving it, three times.
async function focusPhase(page, graph) {
  if (!(await page.evaluate(() => typeof focusHost === 'function'))) return { focusMs: null, unfocusMs: null };
  const id = graph.nodes[graph.nodes.length - 1].id;
  const focus = [];
  const unfocus = [];
  for (let i = 0; i < 3; i++) {
    focus.push(await timeToPaint(page, 'focusHost(arg)', id));
    unfocus.push(await timeToPaint(page, 'clearFocus()'));
  }
  return { focusMs: median(focus), unfocusMs: median(unfocus) };
}

// Hosts drawn as groups, one group expanded and collapsed three times, then
// groups off again.
async function groupPhase(page) {
  if (!(await page.evaluate(() => typeof setGrouping === 'function'))) return { groupsOnMs: null, groupExpandMs: null, groupDots: null };
  const groupsOnMs = await timeToPaint(page, 'setGrouping(GROUP_PREFIX_CHOICES[0])');
  const groupDots = await page.evaluate(() => drawn.nodes.length);
  const id = await page.evaluate(() => drawn.nodes.find((n) => n.group !== undefined)?.id);
  const expand = [];
  for (let i = 0; i < 3; i++) {
    expand.push(await timeToPaint(page, 'expandGroup(arg)', id));
    await timeToPaint(page, 'collapseGroup(arg)', id);
  }
  await timeToPaint(page, 'setGrouping(null)');
  return { groupsOnMs, groupExpandMs: median(expand), groupDots };
}

// The window made larger and smaller again, twice: the resize to the
// painted redraw that follows it.
async function resizePhase(page) {
  const times = [];
  for (let i = 0; i < 2; i++) {
    for (const [width, height] of [
      [1920, 1080],
      [1280, 800],
    ]) {
      await page.evaluate(() => (__bench.resizedAt = null));
      await page.setViewportSize({ width, height });
      const at = await waitFor(() => page.evaluate(() => __bench.resizedAt), { message: 'the resize event' });
      const painted = await paintedAfter(page, at, 3000);
      times.push(painted === null ? null : painted - at);
    }
  }
  return { resizeMs: median(times) };
}

// The library's unminified build fails the page's integrity digest; a page
// profiled with it goes without the digest.
const withoutIntegrity = (pageBytes) => Buffer.from(pageBytes.toString('utf8').replace(/ integrity="[^"]*"/, ''));

// With `profile`, the deltas' redraws and the searches are profiled instead
// of timed (the profiler's own cost would spoil the times).
async function measure(context, pageBytes, graph, { profile = false } = {}) {
  const step = (what) => process.env.BENCH_TRACE && console.error(new Date().toISOString(), what);
  const library = libraryBody(profile ? 'readable' : 'exact');
  const server = await startGraphServer({ pages: { '/': profile ? withoutIntegrity(pageBytes) : pageBytes }, graph, library });
  const page = await context.newPage();
  await page.addInitScript(instrumentScript);
  const cdp = await context.newCDPSession(page);
  const result = {};
  try {
    const full = `Nodes: ${graph.nodes.length} | Connections: ${graph.edges.length}`;
    await openPage(context, server.url, { page, library: profile ? 'readable' : 'exact' });
    const loadedAt = await waitFor(
      () => page.evaluate((full) => document.getElementById('node-info').textContent === full && performance.now(), full),
      { timeout: 120000, interval: 20, message: 'the whole snapshot drawn' },
    );
    result.loadMs = +loadedAt.toFixed(0);
    step('loaded');
    await sleep(500);

    // Deltas, each one lifting a conversation above all others.
    if (profile) await startProfile(cdp);
    let top = 1000;
    const lifts = Array.from({ length: SAMPLES }, (_, i) => {
      const e = graph.edges[(i * 7919) % graph.edges.length];
      top += 1000;
      return { updateEdges: [{ ...e, count: top, label: `${e.protocol}:${e.dstPort} (${top})` }] };
    });
    const lifted = await deltaPhase(page, server, lifts);
    result.redrawMs = lifted.redrawMs;
    result.redrawSettledMs = lifted.redrawSettledMs;
    result.arrivalToRedrawMs = lifted.arrivalToRedrawMs;
    step('deltas sent');
    // Then deltas that each bring a new host talking to the hub, busier than
    // any other conversation: the circle itself changes.
    const hub = graph.nodes[0];
    const arrivals = Array.from({ length: SAMPLES }, (_, i) => {
      const name = `198.18.${i >> 8}.${i & 255}`;
      const node = { id: `node-${graph.nodes.length + 1 + i}-${name}`, name, mac: '' };
      top += 1000;
      const edge = { source: node.id, target: hub.id, label: `TCP:443 (${top})`, protocol: 'TCP', dstPort: 443, count: top };
      return { addNodes: [node], updateEdges: [edge] };
    });
    const grown = await deltaPhase(page, server, arrivals);
    result.newHostRedrawMs = grown.redrawMs;
    result.newHostArrivalToRedrawMs = grown.arrivalToRedrawMs;
    if (profile) result.redrawProfile = await stopProfile(cdp, { stages: REDRAW_STAGES });

    // A search for one host, typed and cleared, three times.
    const searches = [];
    if (profile) await startProfile(cdp);
    const target = graph.nodes[graph.nodes.length - 1].name;
    for (let i = 0; i < 3; i++) {
      for (const term of [target, '']) {
        const since = await page.evaluate((term) => {
          const bar = document.getElementById('search-bar');
          bar.value = term;
          const at = performance.timeOrigin + performance.now();
          bar.dispatchEvent(new Event('input'));
          return at;
        }, term);
        searches.push((await paintedAfter(page, since)) - since);
      }
    }
    result.searchMs = median(searches);
    if (profile) {
      result.searchProfile = await stopProfile(cdp, { stages: REDRAW_STAGES });
      return result;
    }
    step('searched');

    // Opening the connections panel.
    const opens = [];
    for (let i = 0; i < 2; i++) {
      const since = await page.evaluate(() => {
        const at = performance.timeOrigin + performance.now();
        document.querySelector('#title-left > span').click();
        return at;
      });
      opens.push((await paintedAfter(page, since)) - since);
      await page.evaluate(() => document.querySelector('#title-left > span').click());
      await sleep(400);
    }
    result.panelOpenMs = median(opens);
    step('panel');

    Object.assign(result, await focusPhase(page, graph));
    step('focus');
    Object.assign(result, await groupPhase(page));
    step('groups');
    Object.assign(result, await resizePhase(page));
    step('resize');

    for (const [name, button] of [
      ['exportJsonMs', '#export-json-btn'],
      ['exportCsvMs', '#export-csv-btn'],
    ]) {
      const started = Date.now();
      const [file] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
      fs.statSync(await file.path());
      result[name] = Date.now() - started;
      step(name);
    }
    result.heapMiB = await heapMiB(cdp);
    step('heap');
  } finally {
    await cdp.detach();
    await page.close();
    step('page closed');
    await server.close();
    step('server closed');
  }
  return result;
}

// The reference's page: joined from its web/ folder, or its one file from
// before the page had parts.
function referencePage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hostloom-reference-'));
  try {
    const web = execFileSync('git', ['archive', '--format=tar', REFERENCE, 'web'], { cwd: repoRoot, maxBuffer: 1 << 26 });
    execFileSync('tar', ['-x', '-C', dir], { input: web });
    const webDir = path.join(dir, 'web');
    return fs.existsSync(path.join(webDir, 'shell.html')) ? joinPage(webDir) : fs.readFileSync(path.join(webDir, 'index.html'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const pages = {
    reference: referencePage(),
    current: assembledPage(),
  };
  const browser = await launchBrowser();
  const report = {};
  try {
    for (const [sources, ports] of SIZES) {
      const graph = spokeGraph(sources, ports);
      const label = `${graph.nodes.length} nodes / ${graph.edges.length} edges`;
      const runs = { reference: [], current: [] };
      for (let round = 0; round < ROUNDS; round++) {
        const order = round % 2 === 0 ? ['reference', 'current'] : ['current', 'reference'];
        for (const variant of order) {
          if (variant === 'reference' && graph.edges.length > REFERENCE_MAX_EDGES) continue;
          const r = await measure(browser.context, pages[variant], graph);
          runs[variant].push(r);
          console.error(label, variant, JSON.stringify(r));
        }
      }
      report[label] = {};
      for (const [variant, list] of Object.entries(runs)) {
        if (list.length === 0) continue;
        report[label][variant] = Object.fromEntries(Object.keys(list[0]).map((k) => [k, median(list.map((r) => r[k]))]));
      }
      if (PROFILE) {
        for (const variant of ['reference', 'current']) {
          if (variant === 'reference' && graph.edges.length > REFERENCE_MAX_EDGES) continue;
          const { redrawProfile, searchProfile } = await measure(browser.context, pages[variant], graph, { profile: true });
          report[label][`${variant}Profile`] = { redraws: redrawProfile, searches: searchProfile };
        }
      }
    }
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify({ reference: REFERENCE, rounds: ROUNDS, samples: SAMPLES, medians: report }, null, 2));
}

await main();
