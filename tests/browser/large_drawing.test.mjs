// A drawing above the size threshold is made of the chart's bulk series: the
// same dots on the same circle, the same colours, tooltips, search dimming and
// labelled matches as the graph series draws below it. The copy is filled
// through the page's own snapshot handling, with the capture stopped so no
// live delta interleaves.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { chartDrawing, describeLivePage, stopCapture, waitFor } from './harness.mjs';

// Few enough dots that each can be pointed at, lines enough to be large.
const SPOKES = 100;
const PORTS = 11;
const hub = { id: 'node-1-192.0.2.1', name: '192.0.2.1', mac: '00:00:5e:00:53:01' };
const spoke = (i) => {
  const name = `10.9.${i >> 8}.${i & 255}`;
  return { id: `node-${i + 2}-${name}`, name, mac: '' };
};
const spokes = Array.from({ length: SPOKES }, (_, i) => spoke(i));
// One outside host talking TCP to a spoke across the circle.
const outsider = { id: 'node-9000-203.0.113.5', name: '203.0.113.5', mac: '02:00:00:00:00:05' };
const across = spokes[SPOKES / 2];
const tcpEdge = { source: outsider.id, target: across.id, label: 'TCP:443 (77)', protocol: 'TCP', dstPort: 443, count: 77 };
const snapshot = {
  nodes: [hub, outsider, ...spokes],
  edges: [
    ...spokes.flatMap((node, i) =>
      Array.from({ length: PORTS }, (_, p) => ({ source: node.id, target: hub.id, label: `UDP:${53 + p} (${i + 1})`, protocol: 'UDP', dstPort: 53 + p, count: i + 1 })),
    ),
    tcpEdge,
  ],
};
const tcpKey = `${outsider.id}->${across.id}:TCP:443`;

// The drawing's series by type, colour and opacity, with their items added
// up: how the lines of one look are split among series is the page's own
// affair.
const looks = (drawing) => {
  const merged = [];
  for (const { type, color, opacity, items } of drawing.series) {
    const last = merged[merged.length - 1];
    if (last && last[0] === type && last[1] === color && last[2] === opacity) last[3] += items;
    else merged.push([type, color, opacity, items]);
  }
  return merged;
};

const settled = async (page) => {
  await waitFor(() => page.evaluate(() => !isDirty), { message: 'the redraw' });
  return chartDrawing(page);
};

const search = async (page, term) => {
  await page.fill('#search-bar', term);
  return settled(page);
};

// Where the chart put a host's dot, and the middle of the TCP line, in page
// pixels.
const pixels = (page) =>
  page.evaluate(
    ([outsiderId, acrossId]) => {
      const at = (id) => {
        const ids = Array.from(nodeMap.keys());
        return myChart.convertToPixel({ xAxisIndex: 0, yAxisIndex: 0 }, circlePoint(ids.indexOf(id), ids.length));
      };
      const from = at(outsiderId);
      const to = at(acrossId);
      return { dot: from, line: [(from[0] + to[0]) / 2, (from[1] + to[1]) / 2] };
    },
    [outsider.id, across.id],
  );

const visibleTooltip = (page, first) =>
  page.evaluate((first) => {
    const tip = Array.from(document.querySelectorAll('#graph div')).find(
      (d) => d.innerText.startsWith(first) && getComputedStyle(d).display !== 'none' && getComputedStyle(d).opacity !== '0',
    );
    return tip?.innerText.trim();
  }, first);

describeLivePage('large drawing', {}, (live) => {
  before(async () => {
    await stopCapture(live.hostloom, live.page);
    await live.page.evaluate((data) => processFullSnapshot(structuredClone(data)), snapshot);
  });

  test('every dot and line is drawn, lines beneath dots, coloured by protocol and network, unlabelled', async () => {
    const drawing = await settled(live.page);
    assert.equal(drawing.form, 'large');
    assert.equal(drawing.nodes.length, SPOKES + 2);
    assert.equal(drawing.links.length, SPOKES * PORTS + 1);
    assert.deepEqual(new Set(drawing.nodes), new Set(snapshot.nodes.map((n) => n.id)));
    assert.ok(drawing.links.includes(tcpKey));
    assert.deepEqual(drawing.matched, []);
    assert.equal(drawing.hoverLabel, false);
    assert.deepEqual(looks(drawing), [
      ['lines', '#ffaa00', 0.9, SPOKES * PORTS],
      ['lines', '#00aaff', 0.9, 1],
      ['scatter', '#FF3333', 1, 2],
      ['scatter', '#00FF00', 1, SPOKES],
    ]);
  });

  test('hovering a dot and a line shows their tooltips, from the copy as it is now', async () => {
    // New packets alone leave a large drawing as it is; the tooltip tells them.
    await live.page.evaluate((edge) => applyDelta({ updateEdges: [edge] }), { ...tcpEdge, count: 1234 });
    await settled(live.page);
    const at = await pixels(live.page);
    const box = await live.page.locator('#graph').boundingBox();
    const tooltipAt = async ([x, y], first) => {
      await live.page.mouse.move(box.x + x, box.y + y);
      return waitFor(() => visibleTooltip(live.page, first), { message: `the tooltip "${first}"` });
    };
    try {
      assert.equal(
        await tooltipAt(at.dot, 'IP:'),
        [`IP: ${outsider.name}`, `MAC: ${outsider.mac}`, 'Network: External Internet', 'Internal: No'].join('\n'),
      );
      // The dot and its one line are lit as the graph lights them.
      const lit = await live.page.evaluate(() => {
        const shapes = [];
        hoverOverlay.eachChild((el) => shapes.push([el.type, el.style.stroke, el.style.lineWidth, el.style.fill]));
        return shapes;
      });
      assert.deepEqual(lit, [
        ['line', '#00FFFF', 4, null],
        ['circle', '#FFFFFF', 2, '#FFFF00'],
      ]);
      // and stays so, with the tooltip shown.
      await live.page.waitForTimeout(300);
      assert.ok(await visibleTooltip(live.page, 'IP:'));
      assert.equal(
        await tooltipAt(at.line, 'Connection'),
        ['Connection', `${outsider.name} → ${across.name}`, 'Protocol: TCP', 'Port: 443', 'Packets: 1234'].join('\n'),
      );
    } finally {
      await live.page.mouse.move(box.x + 2, box.y + 2);
    }
  });

  test('the wheel zooms the view about the pointer, a drag pans it, and tooltips follow', async () => {
    const box = await live.page.locator('#graph').boundingBox();
    const before = await pixels(live.page);
    const centre = [box.width / 2, box.height / 2];
    try {
      await live.page.mouse.move(box.x + centre[0], box.y + centre[1]);
      await live.page.mouse.wheel(0, -300);
      await waitFor(async () => (await pixels(live.page)).dot[0] !== before.dot[0], { message: 'the zoom' });
      await live.page.waitForTimeout(200);
      const zoomed = await pixels(live.page);
      // Farther from the centre than before, on the same side of it.
      const away = (p) => Math.hypot(p[0] - centre[0], p[1] - centre[1]);
      assert.ok(away(zoomed.dot) > away(before.dot) * 1.05, `${zoomed.dot} vs ${before.dot}`);
      assert.ok(Math.sign(zoomed.dot[0] - centre[0]) === Math.sign(before.dot[0] - centre[0]));

      // Dragging moves every dot by the drag.
      await live.page.mouse.move(box.x + 40, box.y + 40);
      await live.page.mouse.down();
      await live.page.mouse.move(box.x + 90, box.y + 70, { steps: 5 });
      await live.page.mouse.up();
      await live.page.waitForTimeout(200);
      const panned = await pixels(live.page);
      assert.ok(Math.abs(panned.dot[0] - zoomed.dot[0] - 50) < 2, `${panned.dot} vs ${zoomed.dot}`);
      assert.ok(Math.abs(panned.dot[1] - zoomed.dot[1] - 30) < 2, `${panned.dot} vs ${zoomed.dot}`);

      // The line under the pointer is still the one its tooltip names.
      await live.page.mouse.move(box.x + panned.line[0], box.y + panned.line[1]);
      const tip = await waitFor(() => visibleTooltip(live.page, 'Connection'), { message: 'the line tooltip, zoomed and panned' });
      assert.match(tip, new RegExp(`^Connection\n${outsider.name} → ${across.name}\n`));
    } finally {
      await live.page.mouse.move(box.x + 2, box.y + 2);
      await live.page.evaluate(() => myChart.dispatchAction({ type: 'dataZoom', start: 0, end: 100 }));
    }
  });

  test('a search labels its matches in yellow and dims everything else', async () => {
    try {
      const drawing = await search(live.page, outsider.name);
      assert.deepEqual(drawing.matched, [[outsider.id, true]]);
      assert.deepEqual(looks(drawing), [
        ['lines', '#ffaa00', 0.1, SPOKES * PORTS],
        ['lines', '#00aaff', 0.9, 1],
        ['scatter', '#FF3333', 0.2, 1],
        ['scatter', '#00FF00', 0.2, SPOKES],
        ['scatter', undefined, 1, 1],
      ]);
      const label = await live.page.evaluate(() => {
        const matches = myChart.getOption().series.find((s) => s.id === 'matches');
        return {
          color: matches.label.color,
          dot: matches.data[0].itemStyle.color,
          text: matches.label.formatter({ data: matches.data[0] }),
        };
      });
      assert.deepEqual(label, { color: '#FFFF00', dot: '#FF3333', text: outsider.name });
      // A name the server learned is searched and shown too.
      await live.page.evaluate((address) => applyNames({ [address]: 'far.example.net' }), outsider.name);
      const byName = await search(live.page, 'far.example');
      assert.deepEqual(byName.matched, [[outsider.id, true]]);
      const text = await live.page.evaluate(() => {
        const matches = myChart.getOption().series.find((s) => s.id === 'matches');
        return matches.label.formatter({ data: matches.data[0] });
      });
      assert.equal(text, `far.example.net (${outsider.name})`);
    } finally {
      const cleared = await search(live.page, '');
      assert.deepEqual(cleared.matched, []);
      assert.ok(cleared.series.every((s) => s.opacity === undefined || s.opacity >= 0.9));
    }
  });

  test('a click on a dot shows its tooltip and focuses its host; Esc leaves focus', async () => {
    await search(live.page, outsider.name);
    try {
      const at = await pixels(live.page);
      const box = await live.page.locator('#graph').boundingBox();
      await live.page.mouse.move(box.x + at.dot[0], box.y + at.dot[1]);
      await waitFor(() => visibleTooltip(live.page, 'IP:'), { message: 'the tooltip of the dot' });
      await live.page.mouse.click(box.x + at.dot[0], box.y + at.dot[1]);
      await waitFor(() => visibleTooltip(live.page, 'IP:'), { message: 'the tooltip of the clicked dot' });
      await waitFor(async () => (await live.page.evaluate(() => focusedHost)) === outsider.id, { message: 'the focus on the dot' });
      const focused = await settled(live.page);
      assert.ok(focused.matched.some(([id]) => id === outsider.id), 'the focused host stands out');
      await live.page.mouse.move(box.x + 2, box.y + 2);
      await live.page.keyboard.press('Escape');
      assert.equal(await live.page.evaluate(() => focusedHost), null);
    } finally {
      await search(live.page, '');
    }
  });

  test('below the threshold the graph series draws again, labels and all', async () => {
    const keep = snapshot.edges.slice(0, 100);
    const small = { nodes: snapshot.nodes.filter((n) => keep.some((e) => e.source === n.id || e.target === n.id)), edges: keep };
    await live.page.evaluate((data) => processFullSnapshot(structuredClone(data)), small);
    const drawing = await settled(live.page);
    assert.equal(drawing.form, 'graph');
    assert.equal(drawing.nodes.length, small.nodes.length);
    assert.equal(drawing.links.length, 100);
    assert.equal(drawing.hoverLabel, true);
    const state = await live.page.evaluate(() => {
      const option = myChart.getOption();
      const [graph] = option.series;
      return { axes: option.xAxis?.length ?? 0, label: graph.label.show, animation: graph.animation, layout: graph.layout };
    });
    assert.deepEqual(state, { axes: 0, label: true, animation: true, layout: 'circular' });
    // And back above it.
    await live.page.evaluate((data) => processFullSnapshot(structuredClone(data)), snapshot);
    assert.equal((await settled(live.page)).form, 'large');
  });
});
