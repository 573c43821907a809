// The page's Quit control: asked first, then Hostloom ends as SIGTERM ends it,
// with its last log line and status 0; a Quit the user takes back changes
// nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeLivePage, waitFor } from './harness.mjs';

describeLivePage('quit', {}, (live) => {
  test('a Quit the user cancels leaves Hostloom running', async () => {
    const dialog = live.page.waitForEvent('dialog');
    const click = live.page.click('#quit-btn');
    (await dialog).dismiss();
    await click;
    assert.equal((await fetch(`${live.hostloom.url}/graph`)).status, 200);
    assert.equal(live.hostloom.exited, null);
  });

  test('Quit ends Hostloom with its last log line and status 0', async () => {
    live.page.once('dialog', (dialog) => dialog.accept());
    await live.page.click('#quit-btn');
    await waitFor(() => live.hostloom.exited, { timeout: 10000, message: 'hostloom to end' });
    assert.deepEqual(live.hostloom.exited, { code: 0, signal: null });
    const lines = live.hostloom.readLog().trimEnd().split('\n');
    assert.match(lines.at(-1), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} --- Shutting down ---$/);
    assert.ok(lines.some((line) => line.endsWith('Handling /quit request')));
    await waitFor(
      () => live.page.evaluate(() => document.getElementById('interface-message-text').textContent),
      { message: 'the page to say that Hostloom has quit' },
    ).then((text) => assert.equal(text, 'Hostloom has quit. You may close this page.'));
  });
});
