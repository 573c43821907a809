// The capture-health line under the top bar follows GET /stats: shown while
// the server answers it, red while drops grow, hidden when the route is
// missing. Crafted answers come through route interception on the page that
// the real binary serves.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeLivePage, openConnectedPage, waitFor } from './harness.mjs';

const health = (page) =>
  page.evaluate(() => {
    const strip = document.getElementById('capture-health');
    return { hidden: strip.hidden, text: strip.textContent, red: strip.classList.contains('dropping') };
  });

const answer = (fields) => ({
  interface: 'eth7',
  framesRead: 1000,
  recordsQueued: 990,
  queueWaits: 4,
  queueWaitMs: 12,
  kernelDrops: 0,
  interfaceDrops: 0,
  ignored: { noNetworkLayer: 3, noTransportLayer: 2, fragment: 1, icmpArp: 1234, decoderError: 0 },
  packetsPerSecond: 12345,
  ...fields,
});

describeLivePage('capture health', {}, (live) => {
  test('the line follows the counters and turns red while drops grow', async () => {
    const page = await live.browser.context.newPage();
    let current = { status: 200, body: answer({}) };
    const asked = [];
    await page.route('**/stats', (route) => {
      asked.push(route.request().url());
      return route.fulfill({
        status: current.status,
        contentType: 'application/json',
        body: typeof current.body === 'string' ? current.body : JSON.stringify(current.body),
      });
    });
    let exportersAsked = 0;
    await page.route('**/exporters', (route) => {
      exportersAsked += 1;
      return route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          exporters: ['198.18.7.1:40000 domain 0', '198.18.7.9:2055 domain 3'],
          edges: [{ source: '198.18.7.2', target: '198.18.7.3', protocol: 'TCP', dstPort: 80, exporters: [0, 1] }],
          unattributed: 0,
        }),
      });
    });
    await openConnectedPage(live.browser.context, live.hostloom.url, { page });
    const seen = (want, message) => waitFor(async () => want(await health(page)), { timeout: 5000, message });
    try {
      await seen((h) => !h.hidden && h.text.startsWith('eth7:'), 'the first counters');
      assert.deepEqual(await health(page), {
        hidden: false,
        text:
          'eth7: 12,345 pkt/s · dropped: kernel 0, interface 0 · queue waits 4 (12 ms) · ' +
          'ignored: non-IP 3, no transport 2, fragments 1, ICMP/ARP 1,234, undecodable 0',
        red: false,
      });

      current = { status: 200, body: answer({ kernelDrops: 7, interfaceDrops: 1 }) };
      await seen((h) => h.red && h.text.includes('dropped: kernel 7, interface 1'), 'drops growing');
      // Members it does not know are ignored, missing ones count as 0.
      current = { status: 200, body: { ...answer({ kernelDrops: 7, interfaceDrops: 1 }), evictedEdges: 9, ignored: undefined } };
      await seen((h) => !h.red && h.text.includes('non-IP 0, no transport 0'), 'drops standing still');
      // A new capture starts its counters again: no growth.
      current = { status: 200, body: answer({ interface: 'eth8', kernelDrops: 2 }) };
      await seen((h) => !h.red && h.text.startsWith('eth8:'), 'the counters of a new capture');

      // A capture file shown instead of live capture: how far it was read.
      const reading = (file) => ({ status: 200, body: answer({ interface: 'trace.pcap', file }) });
      current = reading({ frames: 10, seconds: 4, secondsRead: 1, done: false });
      await seen((h) => h.text.startsWith('file trace.pcap: 25 % read (1.0 s of 4.0 s) · 12,345 pkt/s · ignored:'), 'a paced file');
      current = reading({ frames: 10, seconds: 4, secondsRead: 4, done: true });
      await seen((h) => h.text.startsWith('file trace.pcap: read whole (10 frames, 4.0 s)'), 'a file read whole');
      current = reading({ frames: 7, seconds: 2.5, secondsRead: 2.5, done: true, error: 'truncated dump file' });
      await seen((h) => h.text.startsWith('file trace.pcap: read up to 7 frames, 2.5 s, then: truncated dump file'), 'a file read in part');
      assert.ok(!(await health(page)).text.includes('dropped'));

      // A flow collector beside the capture: its exporters summed at the end.
      const exporter = (records, gaps) => ({ address: '198.18.7.1', port: 40000, records, packets: 10 * records, gaps, malformed: 1, refused: 2 });
      current = { status: 200, body: answer({ collector: { listening: ['udp/4739'], refusedSenders: 3, exporters: [exporter(5, 0), exporter(7, 4)] } }) };
      await seen((h) => h.text.endsWith(' · flows on udp/4739: 2 exporters, 12 records, 120 packets, lost ~4, malformed 2, refused 7'), 'the collector');
      // Seen once, the collector's exporters per edge are asked for, and tooltips name them.
      await waitFor(() => exportersAsked > 0, { message: 'GET /exporters' });
      const tooltip = () =>
        page.evaluate(() =>
          formatTooltip({ dataType: 'edge', data: { sourceName: '198.18.7.2', targetName: '198.18.7.3', protocol: 'TCP', dstPort: 80, packets: 5 } }));
      await waitFor(async () => (await tooltip()).endsWith('<b>Reported by:</b> 198.18.7.1:40000 domain 0, 198.18.7.9:2055 domain 3'), { message: 'the exporters in the tooltip' });

      current = { status: 500, body: 'boom' };
      await seen((h) => h.hidden, 'hidden on a failed answer');
      current = { status: 200, body: answer({}) };
      await seen((h) => !h.hidden, 'shown again');

      current = { status: 404, body: '404 page not found\n' };
      await seen((h) => h.hidden, 'hidden when the route is missing');
      const count = asked.length;
      current = { status: 200, body: answer({}) };
      await new Promise((r) => setTimeout(r, 2500));
      assert.equal(asked.length, count, 'a server without the route is not asked again');
      assert.equal((await health(page)).hidden, true);
    } finally {
      await page.close();
    }
  });

  test('against the real server: the counters of its capture, or nothing when it has none', async () => {
    const { page } = await openConnectedPage(live.browser.context, live.hostloom.url);
    try {
      const stats = await fetch(`${live.hostloom.url}/stats`);
      if (stats.status === 404) {
        await new Promise((r) => setTimeout(r, 1500));
        assert.equal((await health(page)).hidden, true);
      } else {
        const real = await stats.json();
        await waitFor(async () => {
          const h = await health(page);
          return !h.hidden && h.text.startsWith(`${real.interface === '' ? 'no capture' : real.interface}:`);
        }, { message: 'the real counters' });
      }
    } finally {
      await page.close();
    }
  });
});
