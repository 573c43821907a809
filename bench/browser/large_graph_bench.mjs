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
// its painted frame, the JSON and CSV exports, and the JS heap after a
// garbage collection. Every delta lifts one conversation above all others,
// so it always changes what a capped page draws: the worst case.
//
// Environment: BENCH_SIZES ("2000x1,2000x10,10000x10": sources x ports),
// BENCH_ROUNDS (3), BENCH_SAMPLES (15 deltas per round),
// BENCH_REFERENCE (git revision of the reference page, default main),
// BENCH_REFERENCE_MAX_EDGES (20000: larger graphs run this page only).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { launchBrowser, openPage, pagePath, repoRoot, waitFor } from '../../tests/browser/harness.mjs';
import { spokeGraph, startGraphServer } from './graph_server.mjs';

const SIZES = (process.env.BENCH_SIZES ?? '2000x1,2000x10,10000x10').split(',').map((s) => s.split('x').map(Number));
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 15);
const REFERENCE = process.env.BENCH_REFERENCE ?? 'main';
const REFERENCE_MAX_EDGES = Number(process.env.BENCH_REFERENCE_MAX_EDGES ?? 20000);

const median = (values) => {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return +sorted[Math.floor(sorted.length / 2)].toFixed(1);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Notes, inside the page, when each delta arrives and when each redraw
// starts, leaves the chart and reaches the screen (the frame after it).
function instrumentScript() {
  window.__bench = { arrivals: [], renders: [], panels: [] };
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

async function heapMiB(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return +(usedSize / 2 ** 20).toFixed(1);
}

// Waits in the page until a redraw that started at or after `since` has
// been painted; returns its paint time.
const paintedAfter = (page, since) =>
  page.evaluate(
    (since) =>
      new Promise((resolve) => {
        const poll = () => {
          const r = __bench.renders.find((x) => x.start >= since && x.painted);
          if (r) resolve(r.painted);
          else setTimeout(poll, 5);
        };
        poll();
      }),
    since,
  );

async function measure(context, pageBytes, graph) {
  const step = (what) => process.env.BENCH_TRACE && console.error(new Date().toISOString(), what);
  const server = await startGraphServer({ pages: { '/': pageBytes }, graph });
  const page = await context.newPage();
  await page.addInitScript(instrumentScript);
  const result = {};
  try {
    const full = `Nodes: ${graph.nodes.length} | Connections: ${graph.edges.length}`;
    await openPage(context, server.url, { page });
    const loadedAt = await waitFor(
      () => page.evaluate((full) => document.getElementById('node-info').textContent === full && performance.now(), full),
      { timeout: 120000, interval: 20, message: 'the whole snapshot drawn' },
    );
    result.loadMs = +loadedAt.toFixed(0);
    step('loaded');
    await sleep(500);

    // Deltas, each one lifting a conversation above all others.
    let top = 1000;
    for (let i = 0; i < SAMPLES; i++) {
      const e = graph.edges[(i * 7919) % graph.edges.length];
      top += 1000;
      server.broadcast({ updateEdges: [{ ...e, count: top, label: `${e.protocol}:${e.dstPort} (${top})` }], benchSentAt: Date.now() });
      await sleep(400);
    }
    step('deltas sent');
    await waitFor(() => page.evaluate((n) => __bench.arrivals.length >= n, SAMPLES), { timeout: 60000, message: 'deltas' });
    await sleep(200);
    const { arrivals, renders } = await page.evaluate(() => __bench);
    const painted = renders.filter((r) => r.painted);
    result.redrawMs = median(painted.slice(-SAMPLES).map((r) => r.painted - r.start));
    result.redrawSettledMs = median(painted.slice(-SAMPLES).filter((r) => r.finished).map((r) => r.finished - r.start));
    result.arrivalToRedrawMs = median(
      arrivals
        .map(({ sentAt, at }) => painted.find((r) => r.start >= at))
        .map((r, i) => (r ? r.painted - arrivals[i].sentAt : null))
        .filter((v) => v !== null),
    );

    // A search for one host, typed and cleared, three times.
    const searches = [];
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
    const cdp = await context.newCDPSession(page);
    result.heapMiB = await heapMiB(cdp);
    step('heap');
    await cdp.detach();
  } finally {
    await page.close();
    step('page closed');
    await server.close();
    step('server closed');
  }
  return result;
}

async function main() {
  const pages = {
    reference: execFileSync('git', ['show', `${REFERENCE}:web/index.html`], { cwd: repoRoot }),
    current: fs.readFileSync(pagePath),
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
    }
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify({ reference: REFERENCE, rounds: ROUNDS, samples: SAMPLES, medians: report }, null, 2));
}

await main();
