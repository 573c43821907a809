// "Reset Graph": refused, unreachable and successful resets, and the exports
// of the emptied copy.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import {
  ZERO_COUNTER,
  consoleHas,
  describeLivePage,
  download,
  sendUdp,
  stopCapture,
  udpSink,
  waitFor,
  waitForConsole,
} from './harness.mjs';

const pageView = (page) =>
  page.evaluate(() => ({
    nodes: Array.from(nodeMap.entries()),
    edges: Array.from(edgeMap.entries()),
    latest: JSON.stringify(latestData),
    counter: document.getElementById('node-info').textContent,
    panel: document.getElementById('connection-list').innerHTML,
    chart: [myChart.getOption().series[0].data.length, myChart.getOption().series[0].links.length],
    menuOpen,
  }));

async function downloadText(page, button) {
  const file = await download(page, button);
  return { name: file.name, text: file.bytes.toString('utf8') };
}

describeLivePage('reset', { capture: '127.0.3.99' }, (live) => {
  before(async () => {
    const sink = live.own(await udpSink('127.0.0.1'));
    await sendUdp({ from: '127.0.3.9', to: sink.address, port: sink.port, count: 3 });
    await live.page.click('#title-left > span');
    await waitFor(() => live.page.evaluate(() => document.querySelectorAll('.connection-group').length > 1), {
      message: 'the open panel to list the traffic',
    });
    // Capture nothing more, so that an emptied graph stays empty.
    await stopCapture(live.hostloom, live.page);
  });

  const resetUrl = () => `${live.hostloom.url}/reset`;

  for (const [failure, answer, message] of [
    ['refused', (route) => route.fulfill({ status: 500, body: 'refused\n' }), 'Failed to reset: 500'],
    ['unreachable', (route) => route.abort('connectionrefused'), 'Failed to fetch'],
  ]) {
    test(`a ${failure} reset leaves the page as it was`, async () => {
      const before = await pageView(live.page);
      assert.ok(before.nodes.length > 0 && before.panel.length > 0);
      await live.page.route(resetUrl(), answer);
      try {
        await live.page.click('#restart-server-btn');
        await waitForConsole(live.consoleLines, `Error resetting graph at ${resetUrl()}: ${message}`);
        assert.deepEqual(await pageView(live.page), before);
        assert.ok((await live.hostloom.getGraph()).nodes.length > 0, 'the server kept its graph');
      } finally {
        await live.page.unroute(resetUrl());
      }
    });
  }

  test('a reset empties the server graph, the copy, the chart, the counter and the panel', async () => {
    await live.page.click('#restart-server-btn');
    await waitForConsole(live.consoleLines, 'Graph reset successfully');
    assert.ok(consoleHas(live.consoleLines, `Attempting to reset graph at ${resetUrl()}`));
    const after = await pageView(live.page);
    assert.deepEqual(after, {
      nodes: [],
      edges: [],
      latest: '{"nodes":[],"edges":[]}',
      counter: ZERO_COUNTER,
      panel: '',
      chart: [0, 0],
      menuOpen: true,
    });
    await waitFor(
      async () => {
        const graph = await live.hostloom.getGraph();
        return graph.nodes.length === 0 && graph.edges.length === 0;
      },
      { timeout: 3000, message: 'the server snapshot to be empty' },
    );
    assert.match(live.hostloom.readLog(), /Handling \/reset request/);
  });

  test('the exports of an empty copy', async () => {
    const json = await downloadText(live.page, '#export-json-btn');
    assert.equal(json.text, '{\n  "nodes": [],\n  "edges": []\n}');
    const csv = await downloadText(live.page, '#export-csv-btn');
    assert.equal(csv.text, 'Source,Source MAC,Target,Target MAC,Protocol,Destination Port,Packets\n');
  });
});
