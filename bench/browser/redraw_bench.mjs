// Redraw cost of the page with a large graph held by the real server.
//
//   sudo HOSTLOOM_BINARY=build/release/src/app/hostloom node bench/browser/redraw_bench.mjs
//
// Fills the server's graph over the loopback interface with about 2,000 hosts
// and 20,000 conversations (2,000 sources x 10 destination ports), lets the
// page follow it live, then measures for a series of deltas the time from the
// delta's arrival on the WebSocket to the end of the redraw that shows it,
// splits a redraw into its steps, profiles where the script time goes, and
// reads the JS heap after a garbage collection.
// Options (environment): BENCH_SOURCES (2000), BENCH_PORTS (10), BENCH_SAMPLES (40).
import net from 'node:net';
import { performance } from 'node:perf_hooks';
import {
  launchBrowser,
  openConnectedPage,
  selectInterface,
  sendUdp,
  startHostloom,
  udpSink,
  waitFor,
} from '../../tests/browser/harness.mjs';
import { startProfile, stopProfile } from './cpu_profile.mjs';

const SOURCES = Number(process.env.BENCH_SOURCES ?? 2000);
const PORTS = Number(process.env.BENCH_PORTS ?? 10);
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 40);

const sourceAddress = (i) => `127.1.${Math.floor(i / 250)}.${(i % 250) + 1}`;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const summary = (values) => ({
  median: +quantile(values, 0.5).toFixed(1),
  p90: +quantile(values, 0.9).toFixed(1),
  max: +Math.max(...values).toFixed(1),
});

const frameKey = (text) => `${text.length}:${text.slice(0, 200)}:${text.slice(-200)}`;

// A byte relay in front of the server that notes, in wall-clock ms, when each
// WebSocket text frame is handed to the browser's socket: the moment a delta
// arrives, whatever the page's main thread is busy with.
async function startTappingRelay(targetPort, received) {
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    client.pipe(upstream);
    let pending = Buffer.alloc(0);
    let upgraded = null;
    upstream.on('data', (chunk) => {
      client.write(chunk);
      const now = performance.timeOrigin + performance.now();
      pending = Buffer.concat([pending, chunk]);
      if (upgraded === null) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) return;
        upgraded = pending.subarray(0, 12).toString('latin1') === 'HTTP/1.1 101';
        pending = pending.subarray(end + 4);
      }
      if (!upgraded) {
        pending = Buffer.alloc(0);
        return;
      }
      for (;;) {
        if (pending.length < 2) return;
        let length = pending[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (pending.length < 4) return;
          length = pending.readUInt16BE(2);
          offset = 4;
        } else if (length === 127) {
          if (pending.length < 10) return;
          length = Number(pending.readBigUInt64BE(2));
          offset = 10;
        }
        if (pending.length < offset + length) return;
        if ((pending[0] & 0x0f) === 1) received.set(frameKey(pending.subarray(offset, offset + length).toString('utf8')), now);
        pending = pending.subarray(offset + length);
      }
    });
    for (const [a, b] of [
      [client, upstream],
      [upstream, client],
    ]) {
      a.on('error', () => b.destroy());
      a.on('close', () => b.destroy());
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

async function heapUsage(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize, totalSize } = await cdp.send('Runtime.getHeapUsage');
  return { usedMiB: +(usedSize / 2 ** 20).toFixed(1), totalMiB: +(totalSize / 2 ** 20).toFixed(1) };
}

// Records, inside the page, when each delta arrives and how each redraw goes.
async function instrument(page) {
  await page.evaluate(() => {
    window.__bench = { arrivals: [], renders: [] };
    const render = window.renderGraphEcharts;
    window.renderGraphEcharts = function () {
      const start = performance.now();
      const setOption = myChart.setOption;
      let setStart = start;
      let setEnd = start;
      myChart.setOption = function (...args) {
        setStart = performance.now();
        const result = setOption.apply(this, args);
        setEnd = performance.now();
        return result;
      };
      try {
        render();
      } finally {
        myChart.setOption = setOption;
      }
      const epoch = performance.timeOrigin;
      __bench.renders.push({
        start: epoch + start,
        setStart: epoch + setStart,
        setEnd: epoch + setEnd,
        end: epoch + performance.now(),
        nodes: nodeMap.size,
        edges: edgeMap.size,
      });
    };
  });
}

// Chromium's profile over the next `redraws` redraws (the library's names
// are the minified ones here: the page runs the file its digest pins).
async function profileRedraws(cdp, page, redraws) {
  await startProfile(cdp);
  const target = (await page.evaluate(() => __bench.renders.length)) + redraws;
  await waitFor(() => page.evaluate((n) => __bench.renders.length >= n, target), { timeout: 60000, interval: 100, message: 'redraws' });
  return stopProfile(cdp);
}

async function main() {
  const hostloom = await startHostloom();
  const browser = await launchBrowser();
  const sinks = [];
  let relay;
  try {
    // Time stamps each WebSocket message before the page's own handler runs.
    await browser.context.addInitScript(() => {
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (event) => {
            if (window.__bench && !event.data.startsWith('{"nodes"')) {
              const text = event.data;
              const key = `${text.length}:${text.slice(0, 200)}:${text.slice(-200)}`;
              window.__bench.arrivals.push({ key, at: performance.timeOrigin + performance.now() });
            }
          });
        }
      };
    });
    const received = new Map();
    relay = await startTappingRelay(hostloom.port, received);
    const { page: bench } = await openConnectedPage(browser.context, relay.url);
    const cdp = await browser.context.newCDPSession(bench);
    const emptyHeap = await heapUsage(cdp);

    await selectInterface(bench, 'lo');

    for (let p = 0; p < PORTS; p++) sinks.push(await udpSink('127.0.0.1'));
    const fillStart = performance.now();
    const expectedEdges = SOURCES * PORTS;
    // Datagrams can be lost on the way into the capture under such a burst;
    // whatever conversation the server lacks is sent again.
    let missing = [];
    for (let i = 0; i < SOURCES; i++) for (const sink of sinks) missing.push([sourceAddress(i), sink.port]);
    let serverGraph;
    for (let round = 0; missing.length > 0; round++) {
      if (round === 6) throw new Error(`${missing.length} conversations never reached the server`);
      for (let first = 0; first < missing.length; first += 500) {
        await Promise.all(missing.slice(first, first + 500).map(([from, port]) => sendUdp({ from, to: '127.0.0.1', port })));
      }
      await new Promise((r) => setTimeout(r, 1500));
      serverGraph = await hostloom.getGraph();
      const names = new Map(serverGraph.nodes.map((n) => [n.id, n.name]));
      const present = new Set(serverGraph.edges.map((e) => `${names.get(e.source)}:${e.dstPort}`));
      missing = missing.filter(([from, port]) => !present.has(`${from}:${port}`));
    }
    await waitFor(() => bench.evaluate((n) => edgeMap.size >= n, expectedEdges), {
      timeout: 60000,
      interval: 250,
      message: 'the page to hold the whole graph',
    });
    const fillSeconds = ((performance.now() - fillStart) / 1000).toFixed(1);

    await instrument(bench);
    // Deltas keep coming: one datagram per 200 ms from known hosts, on top of
    // the page's own WebSocket traffic seen on lo.
    let sending = true;
    const ticker = (async () => {
      for (let i = 0; sending; i++) {
        const sink = sinks[i % sinks.length];
        await sendUdp({ from: sourceAddress(i % SOURCES), to: sink.address, port: sink.port });
        await new Promise((r) => setTimeout(r, 200));
      }
    })();
    await waitFor(() => bench.evaluate((n) => __bench.renders.length >= n && __bench.arrivals.length >= n, SAMPLES), {
      timeout: 120000,
      interval: 200,
      message: `${SAMPLES} redraws`,
    });
    const profile = await profileRedraws(cdp, bench, 10);
    sending = false;
    await ticker;

    const { arrivals, renders } = await bench.evaluate(() => __bench);
    const latency = [];
    const queued = [];
    const waitForFrame = [];
    for (const { key, at } of arrivals) {
      const render = renders.find((r) => r.start >= at);
      const fromNetwork = received.get(key);
      if (!render || fromNetwork === undefined) continue;
      latency.push(render.end - fromNetwork);
      queued.push(at - fromNetwork);
      waitForFrame.push(render.start - at);
    }
    const heap = await heapUsage(cdp);
    const last = renders[renders.length - 1];
    const result = {
      graph: { serverNodes: serverGraph.nodes.length, serverEdges: serverGraph.edges.length, pageNodes: last.nodes, pageEdges: last.edges },
      fillSeconds: Number(fillSeconds),
      deltas: latency.length,
      arrivalToRedrawEndMs: summary(latency),
      arrivalToHandlerMs: summary(queued),
      handlerToRedrawStartMs: summary(waitForFrame),
      redrawStepsMs: {
        buildItems: summary(renders.map((r) => r.setStart - r.start)),
        chartSetOption: summary(renders.map((r) => r.setEnd - r.setStart)),
        counterAndLatestData: summary(renders.map((r) => r.end - r.setEnd)),
        whole: summary(renders.map((r) => r.end - r.start)),
      },
      jsHeap: { emptyPage: emptyHeap, withGraph: heap },
      scriptTimeDuringRedraws: profile.byPlace,
      topSelfTime: profile.self,
      topTotalTime: profile.total,
    };
    console.log(JSON.stringify(result, null, 2));
  } finally {
    for (const sink of sinks) await sink.close();
    await browser.close();
    await relay?.close();
    await hostloom.stop();
  }
}

await main();
