// The JSON, CSV and PNG downloads, checked byte for byte against the page's
// copy of the graph and against the server's own snapshot.
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { before, test } from 'node:test';
import {
  describeLivePage,
  download,
  hasEdge,
  sendUdp,
  stopCapture,
  tcpExchange,
  tcpSink,
  udpSink,
  waitFor,
} from './harness.mjs';

// Width, height and the top-left pixel of a PNG (8-bit RGBA, not interlaced).
// The first row's first pixel is stored as is under every filter type.
function readPng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), 'PNG signature');
  let offset = 8;
  const idat = [];
  let header;
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const data = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), bitDepth: data[8], colorType: data[9], interlace: data[12] };
    }
    if (type === 'IDAT') idat.push(data);
    offset += 12 + length;
    if (type === 'IEND') break;
  }
  const pixels = zlib.inflateSync(Buffer.concat(idat));
  const channels = header.colorType === 6 ? 4 : 3;
  assert.equal(pixels.length, header.height * (1 + header.width * channels), 'image data matches its header');
  return { ...header, topLeft: Array.from(pixels.subarray(1, 1 + channels)) };
}

const readMaps = (page) =>
  page.evaluate(() => ({ nodes: Array.from(nodeMap.values()), edges: Array.from(edgeMap.values()) }));

describeLivePage('exports', { capture: '127.0.2.99' }, (live) => {
  let udp;
  let tcp;

  before(async () => {
    udp = live.own(await udpSink('127.0.0.1'));
    tcp = live.own(await tcpSink('127.0.0.1'));
    await sendUdp({ from: '127.0.2.9', to: udp.address, port: udp.port, count: 2 });
    await tcpExchange({ from: '127.0.2.10', to: tcp.address, port: tcp.port });
    await waitFor(() => hasEdge(live.page, { from: '127.0.2.10' }), { message: 'the crafted traffic on the page' });
    // Capture nothing from here on, so that files and maps can be compared.
    await stopCapture(live.hostloom, live.page);
  });

  test('the page copy is the server graph', async () => {
    const maps = await readMaps(live.page);
    // Hosts on the loopback range were all first seen after the page had
    // connected; the first interface may have carried traffic from before.
    const loopback = (name) => name.startsWith('127.');
    maps.nodes = maps.nodes.filter((n) => loopback(n.name));
    maps.edges = maps.edges.filter((e) => loopback(e.sourceName) && loopback(e.targetName));
    const pageView = {
      nodes: maps.nodes.map((n) => `${n.id} ${n.name} ${n.mac}`).sort(),
      edges: maps.edges.map((e) => `${e.source} ${e.target} ${e.protocol} ${e.dstPort} ${e.packets} ${e.label}`).sort(),
    };
    let serverView;
    try {
      await waitFor(
        async () => {
          const graph = await live.hostloom.getGraph();
          const names = new Map(graph.nodes.map((n) => [n.id, n.name]));
          graph.nodes = graph.nodes.filter((n) => loopback(n.name));
          graph.edges = graph.edges.filter((e) => loopback(names.get(e.source)) && loopback(names.get(e.target)));
          serverView = {
            nodes: graph.nodes.map((n) => `${n.id} ${n.name} ${n.mac}`).sort(),
            edges: graph.edges.map((e) => `${e.source} ${e.target} ${e.protocol} ${e.dstPort} ${e.count} ${e.label}`).sort(),
          };
          return JSON.stringify(serverView) === JSON.stringify(pageView);
        },
        { timeout: 3000, message: 'the server snapshot to equal the page copy' },
      );
    } catch {
      assert.deepEqual(pageView, serverView);
    }
  });

  test('JSON: the copy as drawn, two-blank indentation, members in order', async () => {
    const maps = await readMaps(live.page);
    const file = await download(live.page, '#export-json-btn');
    assert.equal(file.name, 'hostloom_data.json');
    const expected = JSON.stringify(
      {
        nodes: maps.nodes.map((n) => ({ id: n.id, name: n.name, mac: n.mac, category: n.category })),
        edges: maps.edges.map((e) => ({
          source: e.source,
          target: e.target,
          sourceName: e.sourceName,
          targetName: e.targetName,
          protocol: e.protocol,
          dstPort: e.dstPort,
          packets: e.packets,
          label: e.label,
          lineStyle: { color: e.lineStyle.color, width: e.lineStyle.width, opacity: e.lineStyle.opacity, curveness: e.lineStyle.curveness },
        })),
      },
      null,
      2,
    );
    assert.equal(file.bytes.toString('utf8'), expected);
    assert.ok(!file.bytes.toString('utf8').endsWith('\n'));

    const parsed = JSON.parse(file.bytes);
    const nine = parsed.nodes.find((n) => n.name === '127.0.2.9');
    assert.equal(nine.category, 1);
    const edge = parsed.edges.find((e) => e.sourceName === '127.0.2.9');
    assert.deepEqual([edge.protocol, edge.dstPort, edge.packets, edge.label], ['UDP', udp.port, 2, `UDP:${udp.port} (2)`]);
    assert.deepEqual(edge.lineStyle, { color: '#ffaa00', width: 1.8, opacity: 0.9, curveness: 0.05 });
  });

  test('CSV: the header, then one line per conversation in map order', async () => {
    const maps = await readMaps(live.page);
    const macs = new Map(maps.nodes.map((n) => [n.id, n.mac || 'N/A']));
    const expected =
      ['Source,Source MAC,Target,Target MAC,Protocol,Destination Port,Packets']
        .concat(
          maps.edges.map((e) =>
            [e.sourceName, macs.get(e.source) ?? 'N/A', e.targetName, macs.get(e.target) ?? 'N/A', e.protocol, e.dstPort, e.packets].join(','),
          ),
        )
        .join('\n') + '\n';
    const file = await download(live.page, '#export-csv-btn');
    assert.equal(file.name, 'hostloom_data.csv');
    assert.equal(file.bytes.toString('utf8'), expected);
    assert.ok(file.bytes.toString('utf8').includes(`\n127.0.2.9,`));
    assert.match(file.bytes.toString('utf8'), new RegExp(`^127\\.0\\.2\\.9,[^,]+,127\\.0\\.0\\.1,[^,]+,UDP,${udp.port},2$`, 'm'));
  });

  test('CSV: a conversation whose hosts are gone shows N/A addresses', async () => {
    // A delta that removes hosts leaves their conversation entries in place
    // until their own removal keys arrive.
    const removed = await live.page.evaluate(() => {
      const entry = Array.from(edgeMap.values()).find((e) => e.sourceName === '127.0.2.9');
      const hosts = [nodeMap.get(entry.source), nodeMap.get(entry.target)];
      applyDelta({ addNodes: null, updateEdges: null, removeNodeIDs: [entry.source, entry.target], removeEdgeKeys: null });
      return hosts;
    });
    try {
      const file = await download(live.page, '#export-csv-btn');
      const line = file.bytes.toString('utf8').split('\n').find((l) => l.startsWith('127.0.2.9,'));
      assert.equal(line, `127.0.2.9,N/A,127.0.0.1,N/A,UDP,${udp.port},2`);
    } finally {
      await live.page.evaluate((hosts) => applyDelta({ addNodes: hosts, updateEdges: null, removeNodeIDs: null, removeEdgeKeys: null }), removed);
    }
  });

  test('PNG: twice the chart size on the dark background, with a title line above and the legend below', async () => {
    const size = await live.page.evaluate(() => [myChart.getWidth(), myChart.getHeight()]);
    const box = await live.page.locator('#graph').boundingBox();
    assert.deepEqual(size, [box.width, box.height]);
    const file = await download(live.page, '#export-png-btn');
    assert.equal(file.name, 'hostloom_graph.png');
    const png = readPng(file.bytes);
    assert.equal(png.width, 2 * size[0]);
    const bands = await live.page.evaluate(() => PNG_TITLE_BAND + PNG_LEGEND_ROW + 8);
    assert.ok(png.height >= 2 * (size[1] + bands), `${png.height} px high`);
    assert.deepEqual(png.topLeft.slice(0, 3), [0x1a, 0x1a, 0x1a]);
    const title = await live.page.evaluate(() => pngTitle(new Date(0)));
    const counter = await live.page.textContent('#node-info');
    assert.equal(title, `Hostloom · lo · 1970-01-01T00:00:00.000Z · ${counter}`);
  });
});
