// How the page folds snapshots and deltas into its copy, for the message
// shapes that a quiet test network cannot produce on demand. Each check runs
// inside one task of the page, so no live message interleaves with it.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { describeLivePage, openPage, stopCapture, waitFor } from './harness.mjs';

const node = (n, name, mac = '') => ({ id: `node-${n}-${name}`, name, mac });
const edge = (from, to, protocol, dstPort, count) => ({
  source: from.id,
  target: to.id,
  label: `${protocol}:${dstPort} (${count})`,
  protocol,
  dstPort,
  count,
});

describeLivePage('graph copy', {}, (live) => {
  before(async () => {
    // No live deltas from here on: the checks below own the copy.
    await stopCapture(live.hostloom, live.page);
  });

  test('internal addresses and protocol colours', async () => {
    const result = await live.page.evaluate(() => ({
      internal: ['10.1.2.3', '172.16.0.1', '172.31.255.255', '192.168.1.1'].map(isInternalIP),
      external: ['172.15.0.1', '172.32.0.1', '192.169.0.1', '127.0.0.1', '169.254.1.1', 'fe80::1', '::ffff:10.0.0.1', '', null].map(isInternalIP),
      colours: ['TCP', 'udp', 'UDPLite', 'ICMP', 'SCTP', 'Unknown', '', undefined].map(getProtocolColor),
    }));
    assert.deepEqual(result.internal, [true, true, true, true]);
    assert.deepEqual(result.external, Array(9).fill(false));
    assert.deepEqual(result.colours, ['#00aaff', '#ffaa00', '#ffaa00', '#ffff00', '#ffffff', '#ffffff', '#ffffff', '#ffffff']);
  });

  test('a snapshot replaces the copy; unknown ends and null lists leave nothing behind', async () => {
    const a = node(1, '192.168.0.5', '00:00:5e:00:53:01');
    const b = node(2, '198.51.100.7');
    const result = await live.page.evaluate(
      ({ a, b, edges }) => {
        processFullSnapshot({ nodes: [a, b], edges });
        const filled = { nodes: Array.from(nodeMap.entries()), edges: Array.from(edgeMap.keys()) };
        processFullSnapshot({ nodes: [a], edges: null });
        const noEdges = [nodeMap.size, edgeMap.size];
        processFullSnapshot({ nodes: null, edges: [] });
        return { filled, noEdges, empty: [nodeMap.size, edgeMap.size] };
      },
      { a, b, edges: [edge(a, b, 'TCP', 443, 3), edge(a, node(9, '203.0.113.1'), 'UDP', 53, 1), { ...edge(b, a, '', 0, 0), protocol: undefined }] },
    );
    assert.deepEqual(result.filled.nodes, [
      [a.id, { ...a, category: 0 }],
      [b.id, { ...b, category: 1 }],
    ]);
    // The edge to the unknown node is dropped; a missing protocol is "Unknown".
    assert.deepEqual(result.filled.edges, [`${a.id}->${b.id}:TCP:443`, `${b.id}->${a.id}:Unknown:0`]);
    assert.deepEqual(result.noEdges, [1, 0]);
    assert.deepEqual(result.empty, [0, 0]);
  });

  test('a delta applies additions and updates first and removals last, in place', async () => {
    const a = node(1, '192.0.2.10');
    const b = node(2, '198.51.100.7');
    const c = node(3, '198.51.100.20');
    const result = await live.page.evaluate(
      ({ a, b, c, ab, ac1, ac2, ca }) => {
        processFullSnapshot({ nodes: [a, b], edges: [ab] });
        applyDelta({
          addNodes: [c, { ...a, mac: 'aa:bb:cc:dd:ee:ff' }],
          updateEdges: [ca, ac1, ac2],
          removeNodeIDs: [b.id, 'node-99-nowhere'],
          removeEdgeKeys: [`${c.id}->${a.id}:UDP:53`, 'no-such-key'],
        });
        return {
          nodes: Array.from(nodeMap.values(), (n) => [n.id, n.mac]),
          edges: Array.from(edgeMap.entries(), ([k, e]) => [k, e.packets, e.label]),
        };
      },
      { a, b, c, ab: edge(a, b, 'TCP', 443, 3), ac1: edge(a, c, 'UDP', 53, 1), ac2: edge(a, c, 'UDP', 53, 2), ca: edge(c, a, 'UDP', 53, 1) },
    );
    // a keeps its place with its new content; b is gone, its edge stays.
    assert.deepEqual(result.nodes, [
      [a.id, 'aa:bb:cc:dd:ee:ff'],
      [c.id, ''],
    ]);
    assert.deepEqual(result.edges, [
      [`${a.id}->${b.id}:TCP:443`, 3, 'TCP:443 (3)'],
      [`${a.id}->${c.id}:UDP:53`, 2, 'UDP:53 (2)'],
    ]);
  });

  test('an edge key removed and updated in one delta ends up removed until its next update', async () => {
    const a = node(1, '192.0.2.10');
    const b = node(2, '198.51.100.7');
    const result = await live.page.evaluate(
      ({ a, b, e1, e2 }) => {
        const key = `${a.id}->${b.id}:TCP:443`;
        processFullSnapshot({ nodes: [a, b], edges: [e1] });
        applyDelta({ addNodes: null, updateEdges: [e1], removeNodeIDs: null, removeEdgeKeys: [key] });
        const afterBoth = edgeMap.has(key);
        applyDelta({ addNodes: null, updateEdges: [e2], removeNodeIDs: null, removeEdgeKeys: null });
        return { afterBoth, back: edgeMap.get(key)?.packets };
      },
      { a, b, e1: edge(a, b, 'TCP', 443, 1), e2: edge(a, b, 'TCP', 443, 2) },
    );
    assert.deepEqual(result, { afterBoth: false, back: 2 });
  });

  test('two dots with one address are both drawn; a line whose dot is gone is counted, not drawn', async () => {
    // As after a reset made in another page: the same host under a new id.
    const old = node(3, '192.0.2.10');
    const renewed = node(1, '192.0.2.10');
    const peer = node(2, '198.51.100.7');
    const errors = [];
    live.page.on('pageerror', (e) => errors.push(String(e)));
    const drawn = await live.page.evaluate(
      async ({ old, renewed, peer, e1, e2 }) => {
        processFullSnapshot({ nodes: [old, peer, renewed], edges: [e1, e2] });
        applyDelta({ addNodes: null, updateEdges: null, removeNodeIDs: [peer.id], removeEdgeKeys: null });
        searchTerm = '192.0.2.10';
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const series = myChart.getModel().getSeriesByIndex(0);
        const data = series.getData();
        const result = {
          dots: Array.from({ length: data.count() }, (_, i) => [data.getId(i), data.getRawDataItem(i).label.color]),
          lines: series.getEdgeData().count(),
          counter: document.getElementById('node-info').textContent,
        };
        searchTerm = '';
        isDirty = true;
        return result;
      },
      { old, renewed, peer, e1: edge(old, peer, 'TCP', 443, 9), e2: edge(renewed, old, 'UDP', 53, 1) },
    );
    assert.deepEqual(drawn, {
      dots: [
        [old.id, '#FFFF00'],
        [renewed.id, '#FFFF00'],
      ],
      lines: 1,
      counter: 'Nodes: 2 | Connections: 2',
    });
    assert.deepEqual(errors, []);
  });

  test('messages on the socket: "nodes" marks a snapshot, empty deltas and bad text are dropped', async () => {
    // The socket still reaches the real server, but the test decides which
    // messages the page gets.
    const tab = await live.browser.context.newPage();
    let toPage;
    let forward = true;
    const lines = [];
    tab.on('console', (msg) => lines.push(msg.text()));
    await tab.routeWebSocket(/\/ws$/, (ws) => {
      toPage = ws;
      const server = ws.connectToServer();
      server.onMessage((message) => forward && ws.send(message));
    });
    const { page: shown } = await openPage(live.browser.context, live.hostloom.url, { page: tab });
    try {
      await waitFor(() => toPage && lines.includes('WebSocket connected.'), { message: 'the routed socket' });
      forward = false;
      const a = node(1, '192.0.2.10');
      const b = node(2, '198.51.100.7');
      const send = async (message, marker) => {
        const seen = lines.filter((l) => l.startsWith(marker)).length;
        toPage.send(typeof message === 'string' ? message : JSON.stringify(message));
        await waitFor(() => lines.filter((l) => l.startsWith(marker)).length > seen, { message: marker });
      };
      await send({ nodes: [a, b], edges: [edge(a, b, 'UDP', 53, 1)] }, 'Received full snapshot');
      await waitFor(() => shown.evaluate(() => !isDirty && document.getElementById('node-info').textContent === 'Nodes: 2 | Connections: 1'), {
        message: 'the snapshot drawn',
      });
      await shown.evaluate(() => {
        window.redraws = 0;
        const draw = window.renderGraphEcharts;
        window.renderGraphEcharts = () => {
          window.redraws++;
          draw();
        };
      });

      // Four empty lists, then text that is not JSON: nothing changes, nothing
      // is redrawn, and the bad text is reported.
      toPage.send(JSON.stringify({ addNodes: null, updateEdges: [], removeNodeIDs: null, removeEdgeKeys: null }));
      await send('{not json', 'Error parsing WebSocket message:');
      await send('null', 'Error parsing WebSocket message:');
      await shown.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual(await shown.evaluate(() => [redraws, nodeMap.size, edgeMap.size]), [0, 2, 1]);

      // A message with "nodes" is a snapshot even when it carries delta lists.
      lines.length = 0;
      await send({ nodes: null, addNodes: [node(3, '203.0.113.9')] }, 'Received full snapshot');
      await waitFor(() => shown.evaluate(() => redraws === 1 && document.getElementById('node-info').textContent === 'Nodes: 0 | Connections: 0'), {
        message: 'the empty snapshot drawn',
      });
      assert.deepEqual(await shown.evaluate(() => [nodeMap.size, edgeMap.size]), [0, 0]);
    } finally {
      await tab.close();
    }
  });
});
