// Looking at one host and at many: focus by a click on its dot, by Enter on
// its exact address in the search box and by a row of the panel, below and
// above the drawing cap; and hosts drawn as groups by prefix, expanded by a
// click on a group's dot and collapsed by its chip. The copy is filled
// through the page's own snapshot handling, with the capture stopped.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { chartDrawing, describeLivePage, stopCapture, waitFor } from './harness.mjs';

const node = (i, name) => ({ id: `node-${i}-${name}`, name, mac: '' });

// A quiet host, 10.0.0.1, with 28 conversations of one packet each, among
// `busy` conversations of more packets between others: above the cap of
// 2,000 the cap alone would draw none of the quiet host's. 110.0.0.1 and
// 10.0.0.10 share its digits.
function focusSnapshot(busy) {
  const quiet = node(1, '10.0.0.1');
  const lookalikes = [node(2, '110.0.0.1'), node(3, '10.0.0.10')];
  const others = Array.from({ length: 100 }, (_, i) => node(10 + i, `192.168.${i >> 8}.${(i & 255) + 1}`));
  const edges = [];
  for (let i = 0; i < 28; i++) {
    edges.push({ source: quiet.id, target: others[i].id, protocol: 'UDP', dstPort: 5000 + i, count: 1, label: '' });
  }
  for (let i = 0; i < busy; i++) {
    const a = others[i % 100];
    const b = others[(i * 7 + 3) % 100];
    edges.push({ source: a.id, target: b.id, protocol: 'TCP', dstPort: 1 + i, count: 50 + (i % 9), label: '' });
  }
  edges.push({ source: lookalikes[0].id, target: others[0].id, protocol: 'TCP', dstPort: 80, count: 60, label: '' });
  return { quiet, snapshot: { nodes: [quiet, ...lookalikes, ...others], edges } };
}

const settled = async (page) => {
  await waitFor(() => page.evaluate(() => !isDirty), { message: 'the redraw' });
  return chartDrawing(page);
};

// The page pixel of a drawn dot, in either form of the drawing.
// The page pixel of a drawn dot, in either form of the drawing, on the side
// no neighbour covers: in the bulk form a dot lies under the next one drawn,
// in the graph form under the label of the dot above it.
const dotPixel = (page, id) =>
  page.evaluate((wanted) => {
    if (largePoints.size > 0) {
      const ids = Array.from(largePoints.keys());
      const pixel = (at) => myChart.convertToPixel({ xAxisIndex: 0, yAxisIndex: 0 }, at);
      const [x, y] = pixel(largePoints.get(wanted));
      const [nx, ny] = pixel(largePoints.get(ids[(ids.indexOf(wanted) + 1) % ids.length]));
      const d = Math.hypot(x - nx, y - ny) || 1;
      return [x + ((x - nx) / d) * 3.5, y + ((y - ny) / d) * 3.5];
    }
    const data = myChart.getModel().getSeriesByIndex(0).getData();
    for (let i = 0; i < data.count(); i++) {
      if (data.getRawDataItem(i).id !== wanted) continue;
      const [x, y] = myChart.convertToPixel({ seriesIndex: 0 }, data.getItemLayout(i));
      return [x, y + 3];
    }
    throw new Error(`no dot for ${wanted}`);
  }, id);

async function clickDot(page, id) {
  const [x, y] = await dotPixel(page, id);
  const box = await page.locator('#graph').boundingBox();
  await page.mouse.click(box.x + x, box.y + y);
}

const quietKeys = (drawing, quiet) => drawing.links.filter((key) => key.startsWith(`${quiet.id}->`));

describeLivePage('focus and groups', {}, (live) => {
  before(async () => {
    await stopCapture(live.hostloom, live.page);
  });

  for (const [name, busy] of [
    ['below the cap', 200],
    ['above the cap', 3000],
  ]) {
    test(`focus ${name}: by a click, by an exact search and by a panel row; Esc and empty space leave it`, async () => {
      const { quiet, snapshot } = focusSnapshot(busy);
      await live.page.evaluate((data) => processFullSnapshot(data), snapshot);
      let drawing = await settled(live.page);
      if (busy > 2000) assert.equal(quietKeys(drawing, quiet).length, 0, 'the cap alone draws none of them');

      // A search for its address finds three hosts; Enter focuses the one
      // whose address it is.
      await live.page.fill('#search-bar', '10.0.0.1');
      await settled(live.page);
      assert.equal(await live.page.textContent('#search-count'), '3 hosts match');
      await live.page.press('#search-bar', 'Enter');
      assert.equal(await live.page.evaluate(() => focusedHost), quiet.id);
      drawing = await settled(live.page);
      assert.equal(quietKeys(drawing, quiet).length, 28, 'every conversation of the focused host is drawn');
      const labelled = new Set(drawing.matched.map(([id]) => id));
      for (let i = 0; i < 28; i++) assert.ok(labelled.has(snapshot.nodes[3 + i].id), `peer ${i} labelled`);

      // The panel lists its conversations only.
      await live.page.click('#connections-btn');
      await settled(live.page);
      const rows = await live.page.$$eval('.connection-item', (items) => items.length);
      assert.equal(rows, 28);
      await live.page.keyboard.press('Escape');
      assert.equal(await live.page.evaluate(() => [menuOpen, focusedHost].join()), `false,${quiet.id}`);
      await waitFor(() => live.page.evaluate(() => slideMenu.getBoundingClientRect().right <= 0), { message: 'the panel slid out' });
      await live.page.keyboard.press('Escape');
      assert.equal(await live.page.evaluate(() => focusedHost), null);
      await live.page.fill('#search-bar', '');
      await settled(live.page);

      // A click on its dot, then a click on empty space.
      await live.page.evaluate((id) => {
        // Drawn whatever the cap once searched for, so there is a dot to click.
        searchTerm = nodeMap.get(id).name;
        isDirty = true;
      }, quiet.id);
      await settled(live.page);
      // The graph form animates a redraw for up to a second.
      await live.page.waitForTimeout(1200);
      await clickDot(live.page, quiet.id);
      await waitFor(async () => (await live.page.evaluate(() => focusedHost)) === quiet.id, {
        message: 'the focus by click',
      });
      const box = await live.page.locator('#graph').boundingBox();
      await live.page.mouse.click(box.x + 5, box.y + box.height - 5);
      await waitFor(async () => (await live.page.evaluate(() => focusedHost)) === null, { message: 'focus left on empty space' });
      await live.page.evaluate(() => {
        searchTerm = "";
        isDirty = true;
      });

      // A row of the panel: its source header focuses the source.
      await live.page.click('#connections-btn');
      await settled(live.page);
      const source = await live.page.$eval('.source-header', (header) => header.dataset.host);
      await live.page.click('.source-header');
      assert.equal(await live.page.evaluate(() => focusedHost), source);
      await live.page.click('#slide-menu-close');
      await live.page.keyboard.press('Escape');
    });
  }

  test('8,000 hosts and 50,000 conversations as at most 500 group dots, expanded and collapsed by clicks', async () => {
    // 300 internal /24s of 20 hosts, 100 external /16s of 20 hosts.
    const hosts = [];
    for (let g = 0; g < 300; g++) for (let h = 1; h <= 20; h++) hosts.push(`10.${g >> 8}.${g & 255}.${h}`);
    for (let g = 0; g < 100; g++) for (let h = 1; h <= 20; h++) hosts.push(`203.${g}.${h}.9`);
    const nodes = hosts.map((name, i) => node(i + 1, name));
    const edges = Array.from({ length: 50000 }, (_, i) => ({
      source: nodes[i % nodes.length].id,
      target: nodes[(i * 131 + 7) % nodes.length].id,
      protocol: i % 2 ? 'UDP' : 'TCP',
      dstPort: 1000 + (i % 50),
      count: 1 + (i % 5),
      label: '',
    }));
    await live.page.evaluate((data) => processFullSnapshot(data), { nodes, edges });
    await settled(live.page);
    assert.equal(await live.page.isVisible('#groups-btn'), true, 'offered at this many hosts');
    await live.page.click('#groups-btn');
    let drawing = await settled(live.page);
    assert.equal(drawing.nodes.length, 400);
    assert.equal(await live.page.textContent('#group-count'), '8,000 hosts in groups');

    const group = 'group 10.0.7.0/24';
    await clickDot(live.page, group);
    drawing = await settled(live.page);
    assert.equal(drawing.nodes.length, 399 + 20, 'the group gives way to its 20 hosts');
    assert.ok(drawing.nodes.includes('node-141-10.0.7.1'), drawing.nodes.slice(0, 30).join());
    assert.equal(await live.page.textContent('#group-count'), '7,980 hosts in groups');
    await live.page.click(`#group-chips [data-group="${group}"]`);
    drawing = await settled(live.page);
    assert.equal(drawing.nodes.length, 400);

    // Focus reaches a host inside a group: its group opens.
    await live.page.fill('#search-bar', '203.42.7.9');
    await live.page.press('#search-bar', 'Enter');
    drawing = await settled(live.page);
    assert.ok(drawing.nodes.includes(nodes.find((n) => n.name === '203.42.7.9').id), 'the focused host drawn in its opened group');
    await live.page.keyboard.press('Escape');
    await live.page.fill('#search-bar', '');
    await live.page.click('#groups-btn');
    drawing = await settled(live.page);
    assert.equal(await live.page.evaluate(() => grouping), null);
  });
});
