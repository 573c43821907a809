// Flows beside a capture file (`hostloom FILE --collect`): two exporters send
// IPFIX from their own sockets; the selector lists the collector's socket,
// tooltips name the exporter of a collected connection, and the exporter
// filter draws the captured connections only, or one exporter's; coloured by
// exporter, each exporter's lines take a colour of their own, the captured
// ones another, and the legend says which is which.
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

async function sendFrom(message, fromPort = 0) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(fromPort, '127.0.0.1', resolve));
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

    test('colour by exporter, and the legend that explains it', async () => {
      const { page } = live;
      const names = exporterPorts.map((port) => `127.0.0.1:${port} domain 0`);
      await waitFor(() => page.isVisible('#colour-by'), { message: 'the colour choice', timeout: 10000 });
      // The colour of each drawn line, by its port; and the legend's lines, by colour.
      const lineColours = () => page.evaluate(() => {
        const colours = {};
        for (const s of myChart.getOption().series) if (s.type === 'graph') for (const l of s.links) colours[l.dstPort] = l.lineStyle.color.toLowerCase();
        return colours;
      });
      const legendLines = () => page.$$eval('#legend .legend-line', (swatches) =>
        Object.fromEntries(swatches.map((s) => [s.dataset.color.toLowerCase(), s.nextSibling.textContent])));

      const byProtocol = await waitFor(async () => { const c = await lineColours(); return Object.keys(c).length === 3 && c; }, { message: 'three lines' });
      assert.equal(byProtocol[53], byProtocol[514], 'both UDP');
      assert.equal((await legendLines())[byProtocol[443]], 'TCP');

      await page.selectOption('#colour-by', 'exporter');
      const byExporter = await waitFor(async () => { const c = await lineColours(); return c[443] !== byProtocol[443] && c; }, { message: 'the lines recoloured' });
      assert.equal(new Set([byExporter[53], byExporter[443], byExporter[514]]).size, 3, JSON.stringify(byExporter));
      for (const colour of Object.values(byExporter)) assert.ok(!Object.values(byProtocol).includes(colour), `${colour} is a protocol's`);
      const legend = await legendLines();
      assert.equal(legend[byExporter[443]], `reported by ${names[0]}`);
      assert.equal(legend[byExporter[514]], `reported by ${names[1]}`);
      assert.match(legend[byExporter[53]], /^captured here/);
      assert.ok(!Object.values(legend).includes('TCP'), JSON.stringify(legend));
      // The exports keep the protocol's colours: only the drawing changes.
      assert.equal(await page.evaluate(() => latestData.edges.find((e) => e.dstPort === 443).lineStyle.color.toLowerCase()), byProtocol[443]);

      await page.selectOption('#colour-by', 'protocol');
      await waitFor(async () => JSON.stringify(await lineColours()) === JSON.stringify(byProtocol), { message: 'the protocol colours again' });
      assert.equal((await legendLines())[byProtocol[443]], 'TCP');
    });

    test('the exporter filter holds for a capped drawing too', async () => {
      const { page } = live;
      const names = exporterPorts.map((port) => `127.0.0.1:${port} domain 0`);
      const drawnPorts = async () => (await chartDrawing(page)).links.map((key) => Number(key.split(':').pop())).sort((a, b) => a - b);
      // The second exporter reports two quieter flows more, so that three of
      // its connections are more than a cap of two, whose busiest are 514
      // (its own) and 443 (the first exporter's).
      await sendFrom(ipfix('198.18.7.6', '198.18.7.7', 17, 515, 2), exporterPorts[1]);
      await sendFrom(ipfix('198.18.7.8', '198.18.7.9', 17, 516, 1), exporterPorts[1]);
      await waitFor(() => page.evaluate(() => [...edgeExporters.values()].filter((n) => n.length === 1).length === 4),
        { message: 'the new flows reported', timeout: 10000 });
      await page.evaluate(() => { drawCap = 2; busiest.valid = false; isDirty = true; });
      await waitFor(async () => JSON.stringify(await drawnPorts()) === '[443,514]', { message: 'the two busiest' });
      await page.selectOption('#exporter-filter', { label: `Reported by ${names[1]}` });
      await waitFor(async () => JSON.stringify(await drawnPorts()) === '[514]', { message: 'the busiest of one exporter\'s only' });
      await page.selectOption('#exporter-filter', { label: 'All connections' });
      await page.evaluate(() => { drawCap = Infinity; isDirty = true; });
    });
  });
}
