// Opening the page again, in a second tab or by reloading, leaves capture on
// the interface chosen before: the page shows it and posts nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeLivePage, openConnectedPage, waitFor } from './harness.mjs';

const captured = async (hostloom) => (await (await fetch(`${hostloom.url}/captured-interface`)).json()).interface;
const posts = (requests) => requests.filter((r) => r.method === 'POST');

describeLivePage('a second page', { capture: '127.0.3.7' }, (live) => {
  test('a second tab shows the interface the first chose and moves nothing', async () => {
    assert.equal(await captured(live.hostloom), 'lo');
    const second = await openConnectedPage(live.browser.context, live.hostloom.url);
    try {
      await waitFor(async () => (await second.page.inputValue('#interfaceSelector')) === 'lo', {
        message: 'the second tab to show lo',
      });
      assert.deepEqual(posts(second.requests), []);
      assert.equal(await captured(live.hostloom), 'lo');
      assert.equal(await live.page.inputValue('#interfaceSelector'), 'lo');
    } finally {
      await second.page.close();
    }
  });

  test('a reload keeps capture on the chosen interface', async () => {
    const before = live.hostloom.readLog().split('Setting interface to:').length;
    await live.page.reload();
    await waitFor(async () => (await live.page.inputValue('#interfaceSelector')) === 'lo', {
      message: 'the reloaded page to show lo',
    });
    assert.equal(await captured(live.hostloom), 'lo');
    assert.equal(live.hostloom.readLog().split('Setting interface to:').length, before, 'no switch was asked for');
  });
});
