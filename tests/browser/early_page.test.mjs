// A page that connects as soon as the server serves, as the browser that
// hostloom opens itself does (500 ms after start): it gets the whole graph
// of a capture file, read whole before serving or paced while it watches,
// and keeps every conversation that follows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, readPage, startHostloom, waitFor } from './harness.mjs';
import { pcap, udpFrame } from './pcap_file.mjs';
import { winePrefix } from './wine.mjs';

// 120 hosts in 10.0.1.0/24 and 10.0.2.0/24, each talking to a few others;
// frames spread over `seconds`.
function manyConversations(seconds) {
  const frames = [];
  const hosts = 120;
  for (let i = 0; i < hosts; i++) {
    for (const step of [1, 7, 31]) {
      const src = [10, 0, 1 + (i % 2), 1 + i];
      const peer = (i + step) % hosts;
      const dst = [10, 0, 1 + (peer % 2), 1 + peer];
      frames.push({ frame: udpFrame(src, dst, 1000 + step) });
    }
  }
  return frames.map((f, i) => ({ ...f, seconds: (seconds * i) / frames.length }));
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hostloom-early-'));
after(() => fs.rmSync(folder, { recursive: true, force: true }));

async function pageCopyEqualsServerGraph(hostloom, page) {
  return waitFor(
    async () => {
      const stats = await (await fetch(`${hostloom.url}/stats`)).json();
      if (!stats.file?.done) return false;
      const graph = await hostloom.getGraph();
      const held = await readPage(page);
      // The counter follows the maps at the next frame.
      return (
        graph.nodes.length > 0 &&
        held.nodes.length === graph.nodes.length &&
        held.edges.length === graph.edges.length &&
        held.counter === `Nodes: ${graph.nodes.length} | Connections: ${graph.edges.length}` && { graph, held }
      );
    },
    { timeout: 10000, message: 'the page to hold what /graph holds once the file is read' },
  );
}

const cases = [
  { name: 'read whole', args: [], seconds: 0 },
  { name: 'paced', args: ['--pace'], seconds: 1.5 },
];

if (winePrefix) {
  test.skip('early page (not under Wine: the file would need a Windows path)');
} else {
  for (const c of cases) {
    describe(`a page opened at once on a capture file ${c.name}`, () => {
      const file = path.join(folder, `early-${c.seconds}.pcap`);
      let hostloom;
      let browser;
      before(async () => {
        fs.writeFileSync(file, pcap(manyConversations(c.seconds)));
        browser = await launchBrowser();
      });
      after(async () => {
        await browser?.close();
        await hostloom?.stop();
      });

      test('gets the whole graph and every conversation after it', async (t) => {
        hostloom = await startHostloom({ args: [...c.args, file], early: true });
        const started = Date.now();
        const { page, consoleLines } = await openPage(browser.context, hostloom.url);
        // Paced, the page must have joined before the first refresh (1 s) for
        // the case to be the early one; hostloom's own browser lands at 0.5 s.
        const opened = Date.now() - started;
        if (c.seconds > 0 && opened >= 1000) {
          // A machine this busy opened the page after the first refresh: it
          // then joins as any later page does, which is not the case here.
          t.skip(`the page opened ${opened} ms after the start line`);
          return;
        }
        const { graph, held } = await pageCopyEqualsServerGraph(hostloom, page);
        assert.equal(graph.nodes.length, 120);
        assert.equal(graph.edges.length, 360);
        assert.equal(held.counter, 'Nodes: 120 | Connections: 360');
        // Read whole, the snapshot exists before the first connection.
        const refused = consoleLines.some((l) => l.text.includes('Error fetching initial graph data'));
        if (c.seconds === 0) assert.ok(!refused, 'no 503 from /graph');
      });
    });
  }
}
