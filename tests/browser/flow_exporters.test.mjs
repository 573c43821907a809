// Flows beside a capture file (`hostloom FILE --collect`): two exporters send
// IPFIX from their own sockets; the selector lists the collector's socket,
// tooltips name the exporter of a collected connection, and the exporter
// filter draws the captured connections only, or one exporter's.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chartDrawing, describeLivePage, waitFor } from './harness.mjs';
import { pcap, udpFrame } from './pcap_file.mjs';
import { winePrefix } from './wine.mjs';

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hostloom-flows-'));
const file = path.join(folder, 'one-datagram.pcap');
fs.writeFileSync(file, pcap([{ seconds: 0, frame: udpFrame(1, 2, 53) }]));
after(() => fs.rmSync(folder, { recursive: true, force: true }));

async function freeUdpPort() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}
const collectPort = await freeUdpPort();

// One IPFIX message: the template of an IPv4 flow, then one flow of it.
function ipfix(src, dst, protocol, dstPort, packets) {
  const fields = [[8, 4], [12, 4], [4, 1], [11, 2], [2, 4], [1, 4]];
  const template = Buffer.alloc(4 + 4 + 4 * fields.length);
  template.writeUInt16BE(2, 0);
  template.writeUInt16BE(template.length, 2);
  template.writeUInt16BE(256, 4);
  template.writeUInt16BE(fields.length, 6);
  fields.forEach(([id, length], i) => {
    template.writeUInt16BE(id, 8 + 4 * i);
    template.writeUInt16BE(length, 10 + 4 * i);
  });
  const data = Buffer.alloc(4 + 4 + 4 + 1 + 2 + 4 + 4);
  data.writeUInt16BE(256, 0);
  data.writeUInt16BE(data.length, 2);
  Buffer.from(src.split('.').map(Number)).copy(data, 4);
  Buffer.from(dst.split('.').map(Number)).copy(data, 8);
  data.writeUInt8(protocol, 12);
  data.writeUInt16BE(dstPort, 13);
  data.writeUInt32BE(packets, 15);
  data.writeUInt32BE(packets * 100, 19);
  const header = Buffer.alloc(16);
  header.writeUInt16BE(10, 0);
  header.writeUInt16BE(16 + template.length + data.length, 2);
  return Buffer.concat([header, template, data]);
}

async function sendFrom(message) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve, reject) =>
    socket.send(message, collectPort, '127.0.0.1', (error) => (error ? reject(error) : resolve())));
  socket.close();
  return port;
}

if (winePrefix) {
  test.skip('flows beside a capture file (not under Wine: the file needs a Windows path)');
} else {
  describeLivePage('flow exporters', { args: [file, '--collect', `127.0.0.1:${collectPort}`] }, (live) => {
    const exporterPorts = [];
    before(async () => {
      exporterPorts.push(await sendFrom(ipfix('198.18.7.2', '198.18.7.3', 6, 443, 5)));
      exporterPorts.push(await sendFrom(ipfix('198.18.7.4', '198.18.7.5', 17, 514, 7)));
    });

    test('the selector, the tooltips and the exporter filter', async () => {
      const { page } = live;
      const options = await page.evaluate(() => Array.from(document.getElementById('interfaceSelector').options, (o) => o.value));
      assert.deepEqual(options, ['one-datagram.pcap', `flows on udp/127.0.0.1:${collectPort}`]);
      const names = exporterPorts.map((port) => `127.0.0.1:${port} domain 0`);
      const choices = await waitFor(async () => {
        const listed = await page.evaluate(() => {
          const select = document.getElementById('exporter-filter');
          return select.hidden ? null : Array.from(select.options, (o) => o.textContent);
        });
        return listed?.length === 4 && listed;
      }, { message: 'the exporter filter', timeout: 10000 });
      assert.deepEqual(choices.slice(0, 2), ['All connections', 'Captured only']);
      assert.deepEqual(choices.slice(2).sort(), names.map((n) => `Reported by ${n}`).sort());

      const tooltip = await waitFor(() => page.evaluate(() => {
        const entry = Array.from(edgeMap.values()).find((e) => e.dstPort === 443);
        return entry && formatTooltip({ dataType: 'edge', data: entry });
      }), { message: 'the collected connection' });
      assert.ok(tooltip.endsWith(`<b>Reported by:</b> ${names[0]}`), tooltip);

      const drawnPorts = async () => (await chartDrawing(page)).links.map((key) => Number(key.split(':').pop())).sort((a, b) => a - b);
      await waitFor(async () => (await drawnPorts()).length === 3, { message: 'all three drawn' });
      await page.selectOption('#exporter-filter', { label: 'Captured only' });
      await waitFor(async () => JSON.stringify(await drawnPorts()) === '[53]', { message: 'the captured one only' });
      await page.selectOption('#exporter-filter', { label: `Reported by ${names[1]}` });
      await waitFor(async () => JSON.stringify(await drawnPorts()) === '[514]', { message: 'one exporter\'s only' });
      await page.selectOption('#exporter-filter', { label: 'All connections' });
      await waitFor(async () => (await drawnPorts()).length === 3, { message: 'all again' });
    });
  });
}
