// The page at the window sizes people use: every control of the top bar on
// screen and uncovered, no sideways scrolling, the chart the graph area's
// size, the closed panel wholly out of view, the panel reached and closed by
// keyboard, a legend that names the colours drawn, and no serious or
// critical axe-core finding. The copy is filled through the page's own
// snapshot handling, with the capture stopped, so the cap indicator shows.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, test } from 'node:test';
import { describeLivePage, repoRoot, stopCapture, waitFor } from './harness.mjs';

const SIZES = [
  [800, 600],
  [1280, 800],
  [1920, 1080],
];

// 3,000 conversations, above the default cap of 2,000, between 120 hosts,
// private and public, over TCP, UDP and one other protocol.
function bigSnapshot() {
  const nodes = Array.from({ length: 120 }, (_, i) => {
    const name = i % 2 ? `10.20.${i >> 8}.${i & 255}` : `198.51.100.${i}`;
    return { id: `node-${i + 1}-${name}`, name, mac: '' };
  });
  const protocols = ['TCP', 'UDP', 'SCTP'];
  const edges = Array.from({ length: 3000 }, (_, i) => {
    const source = nodes[i % nodes.length];
    const target = nodes[(i * 7 + 1) % nodes.length];
    const protocol = protocols[i % 3];
    return { source: source.id, target: target.id, protocol, dstPort: 1000 + i, count: 1 + (i % 13), label: '' };
  });
  return { nodes, edges };
}

const settled = (page) => waitFor(() => page.evaluate(() => !isDirty), { message: 'the redraw' });

// Every visible control of the top bar: inside the window, and the topmost
// element at its centre.
function topBarControls(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('#top-bar button, #top-bar select, #top-bar input, #node-info, #draw-cap-info'))
      .filter((el) => el.offsetParent !== null)
      .map((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          id: el.id || el.textContent,
          inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
          uncovered: hit !== null && (hit === el || el.contains(hit)),
        };
      }),
  );
}

function pageScroll(page) {
  return page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    width: innerWidth,
    scrollX: document.scrollingElement.scrollLeft + document.body.scrollLeft,
  }));
}

describeLivePage('page layout', {}, (live) => {
  before(async () => {
    // A long refusal from libpcap, under its box; asked for while a device
    // is open.
    await live.page.fill('#capture-filter', 'this is not (((( a filter at all and never will be one');
    await live.page.press('#capture-filter', 'Enter');
    await waitFor(() => live.page.evaluate(() => captureFilterError.textContent.length > 20), { message: 'the filter error' });
    await stopCapture(live.hostloom, live.page);
    await live.page.evaluate((data) => processFullSnapshot(data), bigSnapshot());
    await settled(live.page);
  });

  for (const [width, height] of SIZES) {
    test(`at ${width}x${height} every control is on screen and uncovered, with no sideways scroll`, async () => {
      await live.page.setViewportSize({ width, height });
      await settled(live.page);
      await waitFor(() => live.page.evaluate(([w, h]) => myChart.getWidth() === w && myChart.getHeight() === h - document.getElementById('top-bar').offsetHeight, [width, height]), {
        message: 'the chart to follow the window',
      });
      assert.equal(await live.page.isVisible('#draw-cap-info'), true, 'the cap indicator shows');
      // The large drawing's circle stays round in the resized chart.
      const radii = await live.page.evaluate(() => {
        const pixel = (at) => myChart.convertToPixel({ xAxisIndex: 0, yAxisIndex: 0 }, at);
        const [cx, cy] = pixel([0, 0]);
        return [pixel([1, 0])[0] - cx, cy - pixel([0, 1])[1]].map(Math.round);
      });
      assert.equal(radii[0], radii[1], JSON.stringify(radii));
      const controls = await topBarControls(live.page);
      assert.ok(controls.length >= 12, JSON.stringify(controls));
      assert.deepEqual(controls.filter((c) => !c.inside || !c.uncovered), []);

      // The closed panel: wholly left of the window (a wider window moves
      // it further left, hidden), and not what the pointer finds.
      await waitFor(() => live.page.evaluate(() => slideMenu.getBoundingClientRect().right <= 0), { message: 'the panel out of view' });
      const panel = await live.page.evaluate(() => {
        const r = slideMenu.getBoundingClientRect();
        const graph = document.getElementById('graph').getBoundingClientRect();
        const hit = document.elementFromPoint(20, graph.top + graph.height / 2);
        return { outOfView: r.right <= 0, visibility: getComputedStyle(slideMenu).visibility, covers: slideMenu.contains(hit) };
      });
      assert.deepEqual(panel, { outOfView: true, visibility: 'hidden', covers: false });

      // Tabbing through every control leaves the page where it is.
      await live.page.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < 25; i++) await live.page.keyboard.press('Tab');
      const scroll = await pageScroll(live.page);
      assert.ok(scroll.scrollWidth <= scroll.width, JSON.stringify(scroll));
      assert.equal(scroll.scrollX, 0);
    });
  }

  test('a new screen pixel ratio makes the chart draw at it', async () => {
    const cdp = await live.page.context().newCDPSession(live.page);
    const canvasRatio = () =>
      live.page.evaluate(() => {
        const canvas = document.querySelector('#graph canvas');
        return canvas.width / canvas.getBoundingClientRect().width;
      });
    try {
      await live.page.setViewportSize({ width: 1280, height: 800 });
      await settled(live.page);
      assert.equal(await canvasRatio(), 1);
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 800, deviceScaleFactor: 2, mobile: false });
      await waitFor(async () => (await canvasRatio()) === 2, { message: 'the canvas at twice the pixels' });
    } finally {
      await cdp.send('Emulation.clearDeviceMetricsOverride');
      await cdp.detach();
    }
    await waitFor(async () => (await canvasRatio()) === 1, { message: 'the canvas back at one' });
  });

  test('the panel opens from its button by keyboard, is closed by Esc, and gives focus back', async () => {
    await live.page.setViewportSize({ width: 1280, height: 800 });
    // Controls that need the server are off, and out of the tab order, while
    // the page's WebSocket reconnects.
    await waitFor(() => live.page.evaluate(() => serverReachable), { timeout: 8000, message: 'the page connected' });
    await live.page.focus('#connections-btn');
    const order = ['connections-btn'];
    for (let i = 0; i < 3; i++) {
      await live.page.keyboard.press('Tab');
      order.push(await live.page.evaluate(() => document.activeElement.id));
    }
    // Tab order follows the top bar.
    assert.deepEqual(order, ['connections-btn', 'interfaceSelector', 'capture-filter', 'search-bar']);
    await live.page.focus('#connections-btn');
    const ring = await live.page.evaluate(() => getComputedStyle(document.activeElement).outlineWidth);
    assert.ok(parseFloat(ring) >= 2, `focus ring ${ring}`);
    await live.page.keyboard.press('Enter');
    await waitFor(() => live.page.evaluate(() => menuOpen && slideMenu.getBoundingClientRect().left === 0), { message: 'the panel open' });
    assert.equal(await live.page.getAttribute('#connections-btn', 'aria-expanded'), 'true');
    // The panel starts below the top bar.
    const tops = await live.page.evaluate(() => [slideMenu.getBoundingClientRect().top, document.getElementById('top-bar').getBoundingClientRect().bottom]);
    assert.ok(tops[0] >= tops[1], JSON.stringify(tops));
    await live.page.focus('#slide-menu-close');
    await live.page.keyboard.press('Escape');
    assert.equal(await live.page.evaluate(() => [menuOpen, document.activeElement.id].join()), 'false,connections-btn');

    await live.page.click('#connections-btn');
    await live.page.click('#slide-menu-close');
    assert.equal(await live.page.evaluate(() => menuOpen), false);
  });

  test('the legend names every colour drawn', async () => {
    const { legendColors, dotColors, lineColors } = await live.page.evaluate(() => {
      const series = myChart.getOption().series;
      const drawnDots = new Set();
      const drawnLines = new Set();
      for (const s of series) {
        if (s.type === 'graph') {
          for (const n of s.data) drawnDots.add(option.categories[n.category].itemStyle.color);
          for (const l of s.links) drawnLines.add(l.lineStyle.color);
        } else if (s.type === 'scatter' && s.itemStyle) drawnDots.add(s.itemStyle.color);
        else if (s.type === 'lines') drawnLines.add(s.lineStyle.color);
      }
      return {
        legendColors: Array.from(document.querySelectorAll('#legend [data-color]'), (e) => e.dataset.color.toLowerCase()),
        dotColors: [...drawnDots].map((c) => c.toLowerCase()),
        lineColors: [...drawnLines].map((c) => c.toLowerCase()),
      };
    });
    assert.ok(dotColors.length === 2 && lineColors.length === 3, JSON.stringify({ dotColors, lineColors }));
    for (const color of [...dotColors, ...lineColors]) assert.ok(legendColors.includes(color), `${color} not in the legend`);
    const texts = await live.page.$$eval('#legend li', (items) => items.map((i) => i.textContent));
    assert.ok(texts.some((t) => t.includes('private IPv4')) && texts.some((t) => t.includes('every other address')), texts.join('; '));
    // One click folds it, one more opens it again.
    await live.page.click('#legend-toggle');
    assert.equal(await live.page.isVisible('#legend-list'), false);
    await live.page.click('#legend-toggle');
    assert.equal(await live.page.isVisible('#legend-list'), true);
  });

  test('axe-core finds nothing serious or critical, the panel closed and open', async () => {
    await live.page.addScriptTag({ path: path.join(repoRoot, 'node_modules', 'axe-core', 'axe.min.js') });
    const serious = async () =>
      live.page.evaluate(async () => {
        const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
        return violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
    assert.deepEqual(await serious(), []);
    await live.page.click('#connections-btn');
    await waitFor(() => live.page.evaluate(() => slideMenu.getBoundingClientRect().left === 0), { message: 'the panel open' });
    assert.deepEqual(await serious(), []);
    await live.page.keyboard.press('Escape');
  });
});
