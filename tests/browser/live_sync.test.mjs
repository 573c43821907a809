// Live traffic on the loopback interface reaching the chart, and the search.
import assert from 'node:assert/strict';
import os from 'node:os';
import { before, test } from 'node:test';
import {
  captureLoopback,
  describeLivePage,
  readPage,
  sendUdp,
  stopCapture,
  tcpExchange,
  tcpSink,
  udpSink,
  waitFor,
} from './harness.mjs';

const UDP_SOURCE = '127.0.0.77';
const TCP_SOURCE = '127.0.0.78';

const nodeByName = (state, name) => state.chartNodes.find((n) => n.name === name);
const linkBetween = (state, from, to, protocol, dstPort) => {
  const source = nodeByName(state, from);
  const target = nodeByName(state, to);
  return (
    source &&
    target &&
    state.chartLinks.find((l) => l.source === source.id && l.target === target.id && l.protocol === protocol && l.dstPort === dstPort)
  );
};

// Waits until the chart has been redrawn for the current search text.
async function search(page, text) {
  await page.fill('#search-bar', text);
  await waitFor(() => page.evaluate((t) => searchTerm === t.trim().toLowerCase() && !isDirty, text), {
    message: `a redraw for the search "${text}"`,
  });
  return readPage(page);
}

// A local IPv6 address with hex letters in it; traffic between local
// addresses runs over the loopback interface whatever interface holds them.
function localIPv6WithLetters() {
  for (const entries of Object.values(os.networkInterfaces())) {
    for (const entry of entries ?? []) {
      if (entry.family === 'IPv6' && !entry.internal && entry.scopeid === 0 && /[a-f]/.test(entry.address)) return entry.address;
    }
  }
  return null;
}

describeLivePage('live sync and search', {}, (live) => {
  let udp;
  let tcp;

  before(async () => {
    assert.ok((await live.hostloom.getInterfaces()).includes('lo'), 'the loopback interface is listed');
    await captureLoopback(live.page, '127.0.1.99');
    udp = live.own(await udpSink('127.0.0.1'));
    tcp = live.own(await tcpSink('127.0.0.1'));
  });

  test('switching to lo from the selector is posted to the server', async () => {
    assert.equal(await live.page.inputValue('#interfaceSelector'), 'lo');
    assert.match(live.hostloom.readLog(), /Setting interface to: lo\n/);
  });

  test('UDP and TCP sent to 127.0.0.1 are drawn within a second', async () => {
    const sent = Date.now();
    await Promise.all([
      sendUdp({ from: UDP_SOURCE, to: udp.address, port: udp.port, count: 3 }),
      tcpExchange({ from: TCP_SOURCE, to: tcp.address, port: tcp.port }),
    ]);
    const state = await waitFor(
      async () => {
        const s = await readPage(live.page);
        const udpLink = linkBetween(s, UDP_SOURCE, '127.0.0.1', 'UDP', udp.port);
        return udpLink?.packets === 3 && linkBetween(s, TCP_SOURCE, '127.0.0.1', 'TCP', tcp.port) && s;
      },
      { timeout: 1000 - (Date.now() - sent), interval: 10, message: 'both conversations on the chart' },
    );

    // Dots: addresses, categories (loopback is not a private network).
    for (const name of [UDP_SOURCE, TCP_SOURCE, '127.0.0.1']) {
      const node = nodeByName(state, name);
      assert.equal(node.category, 1, `${name} is drawn as external`);
      assert.match(node.id, new RegExp(`^node-\\d+-${name.replaceAll('.', '\\.')}$`));
    }

    // Lines: protocol colours and the stored entry under the server's key form.
    const udpLink = linkBetween(state, UDP_SOURCE, '127.0.0.1', 'UDP', udp.port);
    assert.equal(udpLink.lineStyle.color, '#ffaa00');
    assert.equal(linkBetween(state, TCP_SOURCE, '127.0.0.1', 'TCP', tcp.port).lineStyle.color, '#00aaff');
    const key = `${udpLink.source}->${udpLink.target}:UDP:${udp.port}`;
    const entry = new Map(state.edges).get(key);
    assert.deepEqual(entry, {
      source: udpLink.source,
      target: udpLink.target,
      sourceName: UDP_SOURCE,
      targetName: '127.0.0.1',
      protocol: 'UDP',
      dstPort: udp.port,
      packets: 3,
      label: `UDP:${udp.port} (3)`,
      lineStyle: { color: '#ffaa00', width: 1.8, opacity: 0.9, curveness: 0.05 },
    });

    assert.equal(state.counter, `Nodes: ${state.nodes.length} | Connections: ${state.edges.length}`);
    assert.equal(state.chartNodes.length, state.nodes.length);

    // The server holds the same conversation in its next snapshot.
    await waitFor(
      async () => (await live.hostloom.getGraph()).edges.some((e) => e.source === udpLink.source && e.dstPort === udp.port && e.count === 3),
      { timeout: 3000, message: 'the conversation in the server snapshot' },
    );
  });

  test('a search dims the dots and lines that do not match', async () => {
    const state = await search(live.page, '  127.0.0.7 ');
    for (const node of state.chartNodes) {
      const matches = node.name.includes('127.0.0.7');
      assert.equal(node.itemStyle.opacity, matches ? 1 : 0.2, node.name);
      assert.equal(node.label.show, matches, node.name);
      assert.equal(node.label.color, matches ? '#FFFF00' : '#ffffff', node.name);
    }
    const names = new Map(state.nodes.map(([id, n]) => [id, n.name]));
    let dimmed = 0;
    for (const link of state.chartLinks) {
      const matches = [link.source, link.target].some((id) => names.get(id)?.includes('127.0.0.7'));
      assert.equal(link.lineStyle.opacity, matches ? 0.9 : 0.1, `${names.get(link.source)} -> ${names.get(link.target)}`);
      if (!matches) dimmed++;
      // Only the opacity follows the search.
      assert.equal(link.lineStyle.width, 1.8);
      assert.equal(link.lineStyle.curveness, 0.05);
    }
    // The page's own WebSocket traffic runs between two dimmed 127.0.0.1 ends.
    assert.ok(dimmed > 0, 'some line between non-matching dots is dimmed');
    assert.ok(nodeByName(state, '127.0.0.1').itemStyle.opacity === 0.2);

    const cleared = await search(live.page, '   ');
    for (const node of cleared.chartNodes) {
      assert.deepEqual([node.itemStyle.opacity, node.label.show, node.label.color], [1, true, '#ffffff'], node.name);
    }
    for (const link of cleared.chartLinks) assert.equal(link.lineStyle.opacity, 0.9);
  });

  test('a search ignores letter case in IPv6 addresses', async (t) => {
    const address = localIPv6WithLetters();
    if (!address) return t.skip('this machine has no local IPv6 address with hex letters');
    const sink = await udpSink(address);
    try {
      await sendUdp({ from: address, to: address, port: sink.port });
      await waitFor(async () => nodeByName(await readPage(live.page), address), { message: `${address} on the chart` });
      const state = await search(live.page, address.toUpperCase());
      const node = nodeByName(state, address);
      assert.deepEqual([node.itemStyle.opacity, node.label.show, node.label.color], [1, true, '#FFFF00']);
      assert.equal(nodeByName(state, UDP_SOURCE).itemStyle.opacity, 0.2);
      const self = state.chartLinks.find((l) => l.source === node.id && l.target === node.id);
      assert.equal(self.lineStyle.opacity, 0.9);
      assert.equal(self.lineStyle.color, '#ffaa00');
    } finally {
      await sink.close();
      await search(live.page, '');
    }
  });

  test('hovering a dot and a line shows their tooltips', async () => {
    // Each redraw replaces the drawn elements and with them the hover state,
    // so stop capturing while pointing at things.
    await stopCapture(live.hostloom, live.page);
    // Where the chart drew the UDP source's dot and the middle of its line.
    const at = await live.page.evaluate(
      ([name, port]) => {
        const series = myChart.getModel().getSeriesByIndex(0);
        const data = series.getData();
        let index = -1;
        for (let i = 0; i < data.count(); i++) if (data.getRawDataItem(i).name === name) index = i;
        const dot = myChart.convertToPixel({ seriesIndex: 0 }, data.getItemLayout(index));
        const edges = series.getEdgeData();
        let line = null;
        for (let i = 0; i < edges.count(); i++) {
          const item = edges.getRawDataItem(i);
          if (item.sourceName === name && item.protocol === 'UDP' && item.dstPort === port) {
            const [p1, p2, cp] = edges.getItemLayout(i);
            const mid = [0, 1].map((k) => 0.25 * p1[k] + 0.5 * (cp ?? [(p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2])[k] + 0.25 * p2[k]);
            line = myChart.convertToPixel({ seriesIndex: 0 }, mid);
          }
        }
        return { dot, line, mac: nodeMap.get(data.getRawDataItem(index).id).mac };
      },
      [UDP_SOURCE, udp.port],
    );
    const box = await live.page.locator('#graph').boundingBox();
    const tooltipAt = async ([x, y], expected) => {
      await live.page.mouse.move(box.x + x, box.y + y);
      return waitFor(
        () =>
          live.page.evaluate((first) => {
            const tip = Array.from(document.querySelectorAll('#graph div')).find(
              (d) => d.innerText.startsWith(first) && getComputedStyle(d).display !== 'none' && getComputedStyle(d).opacity !== '0',
            );
            return tip?.innerText.trim();
          }, expected.split('\n')[0]),
        { message: `the tooltip "${expected.split('\n')[0]}"` },
      );
    };
    assert.equal(
      await tooltipAt(at.dot, `IP: ${UDP_SOURCE}`),
      [`IP: ${UDP_SOURCE}`, `MAC: ${at.mac || 'N/A'}`, 'Network: External Internet', 'Internal: No'].join('\n'),
    );
    assert.equal(
      await tooltipAt(at.line, 'Connection'),
      ['Connection', `${UDP_SOURCE} → 127.0.0.1`, 'Protocol: UDP', `Port: ${udp.port}`, 'Packets: 3'].join('\n'),
    );
    await live.page.mouse.move(box.x + 2, box.y + 2);
  });

  test('an idle copy is not redrawn', async () => {
    // Stop capturing, let the last delta land, then count redraws.
    await stopCapture(live.hostloom, live.page);
    const calls = await live.page.evaluate(async () => {
      let count = 0;
      const original = myChart.setOption.bind(myChart);
      myChart.setOption = (...args) => {
        count++;
        return original(...args);
      };
      // Twenty frames with nothing new: no redraw. Then one change: one redraw.
      for (let i = 0; i < 20; i++) await new Promise((r) => requestAnimationFrame(r));
      const idle = count;
      isDirty = true;
      isDirty = true;
      for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
      myChart.setOption = original;
      return { idle, afterChange: count };
    });
    assert.deepEqual(calls, { idle: 0, afterChange: 1 });
  });
});
