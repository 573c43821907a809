// Above the drawing cap the chart draws the busiest conversations and says
// so, while the counter, the search, the panel and the exports still cover the
// whole copy. The copy is filled through the page's own snapshot handling, with
// the capture stopped so no live delta interleaves.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { chartDrawing, describeLivePage, download, openConnectedPage, stopCapture, waitFor } from './harness.mjs';

const CAP = 2000;
const hub = { id: 'node-1-192.0.2.1', name: '192.0.2.1', mac: '00:00:5e:00:53:01' };
const spoke = (i) => {
  const name = `10.9.${i >> 8}.${i & 255}`;
  return { id: `node-${i + 2}-${name}`, name, mac: '' };
};
const edgeFrom = (node, count) => ({ source: node.id, target: hub.id, label: `UDP:53 (${count})`, protocol: 'UDP', dstPort: 53, count });
const keyOf = (node) => `${node.id}->${hub.id}:UDP:53`;

// CAP + 1 conversations: CAP - 1 busy ones, then two of 5 packets each, the
// quieter end of the list. Of the tied pair the later one is the more recent.
const spokes = Array.from({ length: CAP + 1 }, (_, i) => spoke(i));
const older = spokes[CAP - 1];
const newer = spokes[CAP];
const snapshot = {
  nodes: [hub, ...spokes],
  edges: spokes.map((node, i) => edgeFrom(node, i < CAP - 1 ? 100 + i : 5)),
};

const chartState = async (page) => {
  const { links, nodes, matched } = await chartDrawing(page);
  const rest = await page.evaluate(() => {
    const info = document.getElementById('draw-cap-info');
    return {
      info: info.hidden ? null : info.textContent,
      counter: document.getElementById('node-info').textContent,
      dirty: isDirty,
    };
  });
  return { links, nodes, matched, ...rest };
};

const settled = async (page) => {
  await waitFor(() => page.evaluate(() => !isDirty), { message: 'the redraw' });
  return chartState(page);
};

describeLivePage('drawing cap', {}, (live) => {
  before(async () => {
    await stopCapture(live.hostloom, live.page);
    await live.page.evaluate((data) => processFullSnapshot(structuredClone(data)), snapshot);
  });

  test('above the cap the busiest conversations are drawn, the tie to the most recent, and the count says so', async () => {
    const state = await settled(live.page);
    assert.equal(state.info, 'showing 2,000 of 2,001 connections');
    assert.equal(state.counter, `Nodes: ${CAP + 2} | Connections: ${CAP + 1}`);
    assert.equal(state.links.length, CAP);
    assert.ok(state.links.includes(keyOf(newer)));
    assert.ok(!state.links.includes(keyOf(older)));
    // The dots the drawn lines touch, and no other.
    assert.equal(state.nodes.length, CAP + 1);
    assert.ok(!state.nodes.includes(older.id));

    // A delta that makes the quiet conversation the busiest draws it.
    await live.page.evaluate((edge) => applyDelta({ updateEdges: [edge] }), edgeFrom(older, 1e6));
    const lifted = await settled(live.page);
    assert.ok(lifted.links.includes(keyOf(older)));
    assert.equal(lifted.links.length, CAP);
    // Back to the tie, the other one again the more recent.
    await live.page.evaluate((edges) => applyDelta({ updateEdges: edges }), [edgeFrom(older, 5), edgeFrom(newer, 5)]);
    assert.ok(!(await settled(live.page)).links.includes(keyOf(older)));
  });

  test('a search finds and draws a host whose conversations are beyond the cap', async () => {
    await live.page.fill('#search-bar', older.name);
    const state = await settled(live.page);
    assert.ok(state.nodes.includes(older.id));
    assert.deepEqual(state.matched, [[older.id, true]]);
    assert.equal(state.links.length, CAP);
    await live.page.fill('#search-bar', '');
    assert.ok(!(await settled(live.page)).nodes.includes(older.id));
  });

  test('the exports and the panel hold every conversation', async () => {
    const csv = await download(live.page, '#export-csv-btn');
    const rows = csv.bytes.toString('utf8').trimEnd().split('\n');
    assert.equal(rows.length, CAP + 2);
    assert.ok(rows.some((row) => row.startsWith(`${older.name},N/A,${hub.name},`)));
    const json = JSON.parse((await download(live.page, '#export-json-btn')).bytes.toString('utf8'));
    assert.equal(json.edges.length, CAP + 1);
    assert.equal(json.nodes.length, CAP + 2);

    // The panel builds a page of lines and offers the rest.
    await live.page.click('#title-left > span');
    try {
      await waitFor(() => live.page.evaluate(() => document.querySelectorAll('.connection-item').length === 2000), {
        message: 'the first page of panel lines',
      });
      assert.equal(await live.page.textContent('#connection-list-more'), 'show 1 more of 1 connections');
      await live.page.click('#connection-list-more');
      await waitFor(() => live.page.evaluate(() => document.querySelectorAll('.connection-item').length === 2001), {
        message: 'every panel line',
      });
      assert.equal(await live.page.$('#connection-list-more'), null);
    } finally {
      await live.page.click('#title-left > span');
    }
  });

  test('the cap is lifted from the page and stays lifted on the next load', async () => {
    await live.page.selectOption('#draw-cap', 'none');
    const state = await settled(live.page);
    assert.equal(state.links.length, CAP + 1);
    assert.equal(state.info, null);
    assert.equal(await live.page.evaluate(() => localStorage.getItem('hostloom.drawCap')), 'none');

    const { page } = await openConnectedPage(live.browser.context, live.hostloom.url);
    try {
      assert.equal(await page.inputValue('#draw-cap'), 'none');
      assert.equal(await page.evaluate(() => drawCap), Infinity);
    } finally {
      await page.close();
    }
    await live.page.selectOption('#draw-cap', String(CAP));
    assert.equal((await settled(live.page)).info, 'showing 2,000 of 2,001 connections');
  });

  test('a large drawing goes to the chart again only when its dots or lines change; tooltips read the copy', async () => {
    const busiest = spokes[0];
    const result = await live.page.evaluate(
      async ({ recount, newcomer, newEdge, key }) => {
        const frames = async (n) => {
          for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r));
        };
        let calls = 0;
        const original = myChart.setOption;
        myChart.setOption = function (...args) {
          calls++;
          return original.apply(this, args);
        };
        try {
          // New packets on a drawn conversation: the same lines, so the chart
          // is left alone, and its tooltip tells the new count.
          applyDelta({ updateEdges: [recount] });
          await frames(3);
          const afterCount = calls;
          // The tooltip of the line as the page keeps it behind the chart's node.
          const link = Array.from(largeEntries.values())
            .flat()
            .find((e) => e && `${e.source}->${e.target}:${e.protocol}:${e.dstPort}` === key);
          const tooltip = option.tooltip.formatter({ dataType: 'edge', data: link });
          // A new host moves every dot: drawn at the next frame.
          applyDelta({ addNodes: [newcomer], updateEdges: [newEdge] });
          await frames(3);
          return { afterCount, afterHost: calls, tooltip };
        } finally {
          myChart.setOption = original;
        }
      },
      {
        recount: edgeFrom(busiest, 5000),
        newcomer: { id: 'node-9000-203.0.113.9', name: '203.0.113.9', mac: '' },
        newEdge: edgeFrom({ id: 'node-9000-203.0.113.9' }, 1e7),
        key: keyOf(busiest),
      },
    );
    assert.equal(result.afterCount, 0);
    assert.match(result.tooltip, /<b>Packets:<\/b> 5000$/);
    assert.equal(result.afterHost, 1);
    // Hovering a dot of so large a circle shows no label of its own.
    assert.equal((await chartDrawing(live.page)).hoverLabel, false);
    const state = await settled(live.page);
    assert.ok(state.links.includes('node-9000-203.0.113.9->node-1-192.0.2.1:UDP:53'));
  });

  test('the busiest set followed delta by delta is the one chosen afresh from the whole copy', async () => {
    const mismatches = await live.page.evaluate(
      ({ hub, spokes }) => {
        // A fixed pseudo-random walk: counts that grow, new conversations,
        // removals, and now and then a count that drops (a reset elsewhere).
        let seed = 12345;
        const random = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
        const edgeOf = (node, port, count) => ({ source: node.id, target: hub.id, label: `UDP:${port} (${count})`, protocol: 'UDP', dstPort: port, count });
        const afresh = (cap) =>
          Array.from(edgeMap.entries())
            .map(([key, e]) => ({ key, packets: e.packets, recency: edgeRecency.get(key) }))
            .sort((a, b) => b.packets - a.packets || b.recency - a.recency)
            .slice(0, cap)
            .map((c) => c.key)
            .sort();
        const cap = 50;
        setDrawCap(cap);
        const found = [];
        try {
          for (let step = 0; step < 400; step++) {
            const node = spokes[random(spokes.length)];
            const port = 53 + random(3);
            const key = `${node.id}->${hub.id}:UDP:${port}`;
            const now = edgeMap.get(key)?.packets ?? 0;
            const roll = random(20);
            if (roll === 0) applyDelta({ removeEdgeKeys: [key] });
            else if (roll === 1) applyDelta({ updateEdges: [edgeOf(node, port, random(now + 1))] });
            else applyDelta({ updateEdges: [edgeOf(node, port, now + random(5000))] });
            drawnSet(Array.from(nodeMap.values()), Array.from(edgeMap.values()), false);
            const followed = Array.from(busiest.place.keys()).sort();
            if (JSON.stringify(followed) !== JSON.stringify(afresh(cap))) found.push(step);
          }
        } finally {
          setDrawCap(2000);
        }
        return found;
      },
      { hub, spokes },
    );
    assert.deepEqual(mismatches, []);
  });
});
