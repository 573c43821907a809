// Switching the capture from the selector: a refused or unfinished switch
// shows the server's text and puts the selector back on the interface still
// captured; opening the selector lists interfaces that appeared since load.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { describeLivePage, selectInterface, waitFor } from './harness.mjs';

const message = (page) =>
  page.evaluate(() => {
    const box = document.getElementById('interface-message');
    return box.hidden ? null : document.getElementById('interface-message-text').textContent;
  });

const listed = (page) => page.$$eval('#interfaceSelector option', (opts) => opts.map((o) => o.value));

describeLivePage('interface switching', {}, (live) => {
  // A veth pair made after the page loaded; its down end is listed (it has
  // an address) but cannot be opened.
  const name = `hlsw${process.pid % 100000}`;
  const n = process.pid % 16384;
  let first;

  before(async () => {
    first = (await live.hostloom.getInterfaces())[0];
    execFileSync('ip', ['link', 'add', name, 'type', 'veth', 'peer', 'name', `${name}p`]);
    execFileSync('ip', ['addr', 'add', `198.18.${n >> 6}.${(n & 63) * 4 + 1}/30`, 'dev', name]);
    await waitFor(async () => (await live.hostloom.getInterfaces()).includes(name), { message: `${name} in /interfaces` });
  });

  after(() => {
    try {
      execFileSync('ip', ['link', 'del', name], { stdio: 'ignore' });
    } catch {
      // already gone
    }
  });

  test('opening the selector lists an interface that appeared after load', async () => {
    assert.ok(!(await listed(live.page)).includes(name));
    await live.page.focus('#interfaceSelector');
    await waitFor(async () => (await listed(live.page)).includes(name), { message: `${name} in the selector` });
    assert.equal(await live.page.inputValue('#interfaceSelector'), first);
  });

  test('a device that fails to open shows the server text and leaves no interface selected', async () => {
    const [answer] = await Promise.all([
      live.page.waitForResponse((r) => r.url().endsWith('/set-interface')),
      selectInterface(live.page, name),
    ]);
    assert.equal(answer.status(), 500);
    const text = (await answer.text()).trim();
    assert.ok(text.length > 0);
    await waitFor(async () => (await message(live.page)) === text, { message: 'the failure text' });
    assert.equal(await live.page.evaluate(() => interfaceSelector.selectedIndex), -1);

    // A working switch clears the message.
    await selectInterface(live.page, first);
    await waitFor(async () => (await message(live.page)) === null, { message: 'the message gone' });
    assert.equal(await live.page.inputValue('#interfaceSelector'), first);
  });

  test('an interface that is gone is refused and the selector returns to the captured one', async () => {
    execFileSync('ip', ['link', 'del', name]);
    await waitFor(async () => !(await live.hostloom.getInterfaces()).includes(name), { message: `${name} gone` });
    await live.page.evaluate((gone) => {
      interfaceSelector.value = gone;
      interfaceSelector.dispatchEvent(new Event('change'));
    }, name);
    await waitFor(async () => (await message(live.page)) === `No such interface: ${name}`, { message: 'the refusal' });
    assert.equal(await live.page.inputValue('#interfaceSelector'), first);

    await live.page.click('#interface-message-close');
    assert.equal(await message(live.page), null);
  });

  test('a switch still under way when the server answers 202 keeps the captured interface shown', async () => {
    await live.page.route('**/set-interface', (route) =>
      route.fulfill({ status: 202, contentType: 'text/plain; charset=utf-8', body: 'The interface is still opening\n' }),
    );
    try {
      const other = (await listed(live.page)).find((value) => value !== first) ?? first;
      await live.page.evaluate((value) => {
        interfaceSelector.value = value;
        interfaceSelector.dispatchEvent(new Event('change'));
      }, other);
      await waitFor(async () => (await message(live.page)) === 'The interface is still opening', { message: 'the 202 text' });
      assert.equal(await live.page.inputValue('#interfaceSelector'), first);
    } finally {
      await live.page.unroute('**/set-interface');
      await live.page.click('#interface-message-close');
    }
  });
});
