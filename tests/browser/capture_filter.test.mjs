// The capture filter box beside the interface selector and the GraphML
// download: what Enter applies, the error shown under the box, and the file
// the button saves.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeLivePage, download, hasEdge, sendUdp, udpSink, waitFor } from './harness.mjs';

const filterInForce = async (hostloom) => (await (await fetch(`${hostloom.url}/filter`)).json()).filter;

async function applyInBox(page, text) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/set-filter'));
  await page.fill('#capture-filter', text);
  await page.press('#capture-filter', 'Enter');
  return answered;
}

describeLivePage('capture filter', { capture: '127.0.4.99' }, (live) => {
  test('the box shows the filter in force once focused, and Enter applies what it holds', async () => {
    const kept = live.own(await udpSink('127.0.0.1'));
    const leftOut = live.own(await udpSink('127.0.0.1'));
    const filter = `udp and dst port ${kept.port}`;
    await fetch(`${live.hostloom.url}/set-filter`, { method: 'POST', body: JSON.stringify({ filter: 'udp' }) });
    await live.page.focus('#capture-filter');
    await waitFor(async () => (await live.page.inputValue('#capture-filter')) === 'udp', {
      message: 'the box to show the filter in force',
    });

    assert.equal((await applyInBox(live.page, filter)).status(), 200);
    assert.equal(await filterInForce(live.hostloom), filter);
    assert.equal(await live.page.textContent('#capture-filter-error'), '');
    await sendUdp({ from: '127.0.4.1', to: leftOut.address, port: leftOut.port });
    await sendUdp({ from: '127.0.4.1', to: kept.address, port: kept.port });
    await waitFor(() => hasEdge(live.page, { from: '127.0.4.1', port: kept.port }), { message: 'the kept datagram' });
    assert.equal(await hasEdge(live.page, { from: '127.0.4.1', port: leftOut.port }), false);
  });

  test('a filter libpcap refuses shows its message under the box and keeps the one in force', async () => {
    const before = await filterInForce(live.hostloom);
    const answer = await applyInBox(live.page, 'udp and port ((');
    assert.equal(answer.status(), 400);
    const message = (await answer.text()).trim();
    assert.ok(message.length > 0);
    await waitFor(async () => (await live.page.textContent('#capture-filter-error')) === message, {
      message: 'the error under the box',
    });
    const [box, error] = await Promise.all(
      ['#capture-filter', '#capture-filter-error'].map((s) => live.page.locator(s).boundingBox()),
    );
    assert.ok(error.y >= box.y + box.height, 'the error sits under the box');
    assert.ok(await live.page.isVisible('#capture-filter-error'));
    assert.equal(await live.page.inputValue('#capture-filter'), 'udp and port ((', 'the text stays to be mended');
    assert.equal(await filterInForce(live.hostloom), before);

    assert.equal((await applyInBox(live.page, '')).status(), 200);
    assert.equal(await filterInForce(live.hostloom), '');
    assert.equal(await live.page.textContent('#capture-filter-error'), '');
    assert.equal(await live.page.isVisible('#capture-filter-error'), false);
  });

  test('the GraphML button saves the graph as the server writes it', async () => {
    const file = await download(live.page, '#export-graphml-btn');
    assert.equal(file.name, 'hostloom_graph.graphml');
    const text = file.bytes.toString('utf8');
    assert.ok(text.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<graphml '), text.slice(0, 100));
    const ids = await live.page.evaluate(() => Array.from(nodeMap.keys()));
    assert.ok(ids.length > 0);
    for (const id of ids) assert.ok(text.includes(`<node id="${id}">`), id);
  });
});
