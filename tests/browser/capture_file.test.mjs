// `hostloom FILE`: the page shows a capture file's graph, the interface
// selector names the file, and the health strip says "file" and how far the
// reading got. The file is built here: three UDP datagrams over two seconds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { describeLivePage, readPage, waitFor } from './harness.mjs';
import { pcap, udpFrame } from './pcap_file.mjs';
import { winePrefix } from './wine.mjs';

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hostloom-file-'));
const file = path.join(folder, 'three-datagrams.pcap');
fs.writeFileSync(
  file,
  pcap([
    { seconds: 0, frame: udpFrame(1, 2, 53) },
    { seconds: 1, frame: udpFrame(2, 1, 40000) },
    { seconds: 2, frame: udpFrame(1, 3, 123) },
  ]),
);
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const strip = (page) =>
  page.evaluate(() => {
    const health = document.getElementById('capture-health');
    return { hidden: health.hidden, text: health.textContent };
  });

if (winePrefix) {
  // hostloom.exe would need the file under a Windows path; the file reading
  // itself is the same code on both.
  test.skip('capture file page (not under Wine)');
} else {
  describeLivePage('capture file', { args: [file] }, (live) => {
    test('the selector names the file, the strip says "file", the graph is the file\'s', async () => {
      const { page } = live;
      const selector = await page.evaluate(() => {
        const select = document.getElementById('interfaceSelector');
        return { value: select.value, options: Array.from(select.options, (o) => o.value) };
      });
      assert.deepEqual(selector, { value: 'three-datagrams.pcap', options: ['three-datagrams.pcap'] });
      await waitFor(async () => !(await strip(page)).hidden, { message: 'the health strip' });
      const { text } = await strip(page);
      assert.ok(
        text.startsWith('file three-datagrams.pcap: read whole (3 frames, 2.0 s) · 0 pkt/s · ignored: non-IP 0'),
        text,
      );
      assert.ok(!text.includes('dropped'), text);
      const held = await waitFor(async () => {
        const state = await readPage(page);
        return state.nodes.length === 3 && state.edges.length === 3 && state;
      }, { message: 'the file\'s three hosts and three conversations' });
      assert.equal(held.counter, 'Nodes: 3 | Connections: 3');
    });
  });
}
