// `hostloom FILE`: the page shows a capture file's graph, the interface
// selector names the file, and the health strip says "file" and how far the
// reading got. The file is built here: three UDP datagrams over two seconds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { describeLivePage, readPage, waitFor } from './harness.mjs';
import { winePrefix } from './wine.mjs';

function u32(value) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(value);
  return bytes;
}

// Ethernet, IPv4, UDP from `src` to `dst` (last octets of 10.0.0.x).
function udpFrame(src, dst, dstPort) {
  const frame = Buffer.alloc(14 + 20 + 8 + 8);
  Buffer.from([2, 0, 0, 0, 0, dst, 2, 0, 0, 0, 0, src, 0x08, 0x00]).copy(frame, 0);
  Buffer.from([0x45, 0, 0, 36, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, src, 10, 0, 0, dst]).copy(frame, 14);
  frame.writeUInt16BE(40000, 34);
  frame.writeUInt16BE(dstPort, 36);
  frame.writeUInt16BE(16, 38);
  Buffer.from('hostloom').copy(frame, 42);
  return frame;
}

function pcap(frames) {
  const parts = [u32(0xa1b2c3d4), Buffer.from([2, 0, 4, 0]), u32(0), u32(0), u32(65535), u32(1)];
  for (const { seconds, frame } of frames) {
    parts.push(u32(1_700_000_000 + Math.floor(seconds)), u32(Math.round((seconds % 1) * 1e6)));
    parts.push(u32(frame.length), u32(frame.length), frame);
  }
  return Buffer.concat(parts);
}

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
