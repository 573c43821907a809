// Losing the WebSocket: a cut connection and a restarted server. The page is
// loaded through a byte relay on a fixed port, so that a new server process
// (on a new ephemeral port) can stand behind the same address.
import assert from 'node:assert/strict';
import net from 'node:net';
import { before, test } from 'node:test';
import {
  describeLivePage,
  hasNode,
  parkCapture,
  sendUdp,
  startHostloom,
  udpSink,
  waitFor,
} from './harness.mjs';

async function startRelay(targetPort) {
  const sockets = new Set();
  let target = targetPort;
  const server = net.createServer((client) => {
    const upstream = net.connect(target, '127.0.0.1');
    for (const [a, b] of [
      [client, upstream],
      [upstream, client],
    ]) {
      sockets.add(a);
      a.pipe(b);
      a.on('error', () => b.destroy());
      a.on('close', () => {
        sockets.delete(a);
        b.destroy();
      });
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    retarget: (port) => (target = port),
    cut: () => sockets.forEach((s) => s.destroy()),
    close: () => {
      sockets.forEach((s) => s.destroy());
      return new Promise((r) => server.close(r));
    },
  };
}

// Console lines with the moment they arrived.
function timeline(page) {
  const lines = [];
  page.on('console', (msg) => lines.push({ at: Date.now(), text: msg.text() }));
  return lines;
}
const count = (lines, text) => lines.filter((l) => l.text === text).length;

// The first server is the suite's own; the second one is started by a test.
describeLivePage('reconnect', { capture: '127.0.5.99', relay: (first) => startRelay(first.port) }, (live) => {
  let lines;
  let sink;

  before(async () => {
    lines = timeline(live.page);
    sink = live.own(await udpSink('127.0.0.1'));
  });

  test('a cut connection is reopened after 3 s and brings a fresh snapshot', async () => {
    const snapshotsBefore = count(lines, 'Received full snapshot via WebSocket.');
    live.relay.cut();
    const lost = await waitFor(() => lines.find((l) => l.text === 'WebSocket disconnected. Reconnecting in 3 seconds...'), {
      message: 'the page to notice the loss',
    });
    const reopened = await waitFor(() => lines.find((l) => l.at >= lost.at && l.text === 'WebSocket connected.'), {
      timeout: 6000,
      message: 'the page to reconnect',
    });
    const delay = reopened.at - lost.at;
    assert.ok(delay >= 2900 && delay < 4500, `reconnected after ${delay} ms`);
    await waitFor(() => count(lines, 'Received full snapshot via WebSocket.') > snapshotsBefore, {
      message: 'the snapshot on the new connection',
    });
    // The live copy keeps following the server.
    await sendUdp({ from: '127.0.0.33', to: sink.address, port: sink.port });
    await waitFor(() => hasNode(live.page, '127.0.0.33'), { message: 'new traffic after the reconnection' });
  });

  test('while the server is gone a banner says so and the controls that need it are off, until it is back', async () => {
    const banner = () =>
      live.page.evaluate(() => ({
        shown: !connectionBanner.hidden,
        text: connectionBanner.textContent,
        off: ['restart-server-btn', 'remove-stale-btn', 'interfaceSelector', 'capture-filter'].filter((id) => document.getElementById(id).disabled),
      }));
    const connected = async () => {
      const { shown, off } = await banner();
      return { shown, off };
    };
    assert.deepEqual(await connected(), { shown: false, off: [] });
    // A port nothing listens on stands behind the relay for a while.
    const closed = await new Promise((resolve) => {
      const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
      });
    });
    live.relay.retarget(closed);
    live.relay.cut();
    const gone = await waitFor(async () => ((await banner()).shown ? banner() : null), { message: 'the banner' });
    assert.ok(gone.text.startsWith(`Disconnected from Hostloom at ${new URL(live.relay.url).host}: retrying every 3 s.`), gone.text);
    assert.deepEqual(gone.off, ['restart-server-btn', 'remove-stale-btn', 'interfaceSelector', 'capture-filter']);
    // After a few failed attempts it says where a restarted server's address is.
    await waitFor(async () => (await banner()).text.includes('--port N'), { timeout: 15000, message: 'the hint on the new port' });
    assert.match((await banner()).text, /hostloom-log\.txt/);

    live.relay.retarget(live.hostloom.port);
    await waitFor(async () => !(await banner()).shown, { timeout: 6000, message: 'the banner to clear' });
    assert.deepEqual(await connected(), { shown: false, off: [] });
  });

  test('a restarted server behind the same address replaces the copy with its snapshot', async () => {
    await sendUdp({ from: '127.0.0.44', to: sink.address, port: sink.port });
    await waitFor(() => hasNode(live.page, '127.0.0.44'), { message: 'traffic of the first server' });

    // The first server stops listening to lo; the second one sees a host that
    // the page has never been told of.
    await parkCapture(live.hostloom);
    const second = live.own(await startHostloom());
    await second.setInterface('lo');
    await waitFor(
      async () => {
        await sendUdp({ from: '127.0.0.55', to: sink.address, port: sink.port });
        return (await second.getGraph()).nodes.some((n) => n.name === '127.0.0.55');
      },
      { timeout: 10000, interval: 300, message: 'the second server to hold 127.0.0.55' },
    );
    assert.equal(await hasNode(live.page, '127.0.0.55'), false);

    const lostBefore = count(lines, 'WebSocket disconnected. Reconnecting in 3 seconds...');
    live.relay.retarget(second.port);
    await live.hostloom.stop();
    await waitFor(() => count(lines, 'WebSocket disconnected. Reconnecting in 3 seconds...') > lostBefore, {
      message: 'the page to lose the first server',
    });
    await waitFor(async () => (await hasNode(live.page, '127.0.0.55')) && !(await hasNode(live.page, '127.0.0.44')), {
      timeout: 6000,
      message: "the second server's snapshot on the page",
    });
    await waitFor(
      async () => {
        const [counter, sizes] = await live.page.evaluate(() => [document.getElementById('node-info').textContent, [nodeMap.size, edgeMap.size]]);
        return counter === `Nodes: ${sizes[0]} | Connections: ${sizes[1]}`;
      },
      { message: 'the counter to show the new copy' },
    );
  });
});
