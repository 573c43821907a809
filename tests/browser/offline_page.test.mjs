// The page on a network without the internet: every request outside the
// page's own origin fails, and a binary that embeds the chart library still
// shows a working page that draws live traffic.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { captureLoopback, describeLivePage, openConnectedPage, readPage, servedLibraryPath, waitFor } from './harness.mjs';

const SOURCE = '127.0.6.99';

describeLivePage('offline page', { openPage: false }, (live) => {
  test('with every outside request refused the page loads and draws the graph', async (t) => {
    if (!live.hostloom.embedsLibrary) {
      t.skip('this binary leaves the chart library to the CDN (HOSTLOOM_EMBED_ECHARTS=OFF)');
      return;
    }
    const { page, requests, outside } = await openConnectedPage(live.browser.context, live.hostloom.url, { offline: true });
    try {
      const library = requests.find((r) => new URL(r.url).pathname === servedLibraryPath);
      assert.ok(library, 'the library comes from the page\'s own origin');
      assert.equal(await page.evaluate(() => typeof window.echarts), 'object');

      await captureLoopback(page, SOURCE);
      const drawn = await waitFor(
        async () => {
          const state = await readPage(page);
          return !state.isDirty && state.chartNodes.some((n) => n.name === SOURCE) && state;
        },
        { timeout: 10000, message: `the chart to draw ${SOURCE}` },
      );
      assert.ok(drawn.chartLinks.length > 0, 'the chart draws the conversations too');
      assert.match(await page.textContent('#node-info'), /^Nodes: [1-9]\d* \| Connections: [1-9]\d*$/);
      assert.deepEqual(outside, [], 'the page asked for nothing outside its origin');
    } finally {
      await page.close();
    }
  });
});
