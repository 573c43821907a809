// Host names learned from a DNS answer on the loopback interface, as the
// page shows them: label, tooltip, search, connections panel; the exports
// keep their form.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { before, test } from 'node:test';
import { describeLivePage, download, hasEdge, openConnectedPage, sendUdp, udpSink, waitFor } from './harness.mjs';

const NAMED = '127.0.5.8';
const NAME = 'mail.example.test';
const SHOWN = `${NAME} (${NAMED})`;

function wireName(dotted) {
  const parts = dotted.split('.').map((label) => Buffer.concat([Buffer.from([label.length]), Buffer.from(label)]));
  return Buffer.concat([...parts, Buffer.from([0])]);
}

// A response with one question and one A answer for it.
function dnsAnswer(name, address) {
  const u16 = (...values) => Buffer.from(values.flatMap((v) => [v >> 8, v & 0xff]));
  return Buffer.concat([
    u16(0x4242, 0x8400, 1, 1, 0, 0),
    wireName(name),
    u16(1, 1),
    wireName(name),
    u16(1, 1, 0, 60, 4),
    Buffer.from(address.split('.').map(Number)),
  ]);
}

async function sendDnsAnswer() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, '127.0.5.53', resolve);
  });
  try {
    await new Promise((resolve, reject) => socket.send(dnsAnswer(NAME, NAMED), 53, '127.0.0.1', (e) => (e ? reject(e) : resolve())));
  } finally {
    await new Promise((r) => socket.close(r));
  }
}

describeLivePage('host names', { capture: '127.0.5.99' }, (live) => {
  let sink;

  before(async () => {
    sink = live.own(await udpSink('127.0.0.1'));
    await sendUdp({ from: NAMED, to: '127.0.0.1', port: sink.port });
    await sendUdp({ from: '127.0.5.9', to: NAMED, port: 9 });
    await waitFor(() => hasEdge(live.page, { from: NAMED, to: '127.0.0.1', port: sink.port }), { message: 'the named host in the copy' });
    await waitFor(() => hasEdge(live.page, { from: '127.0.5.9', to: NAMED, port: 9 }), { message: 'traffic to the named host' });
    await sendDnsAnswer();
    await waitFor(() => live.page.evaluate((a) => hostNames.get(a), NAMED), { message: 'the learned name on the page', timeout: 10000 });
  });

  test('a dot is labelled, and its tooltip headed, with the name and the address', async () => {
    const shown = await live.page.evaluate((address) => {
      const node = Array.from(nodeMap.values()).find((n) => n.name === address);
      const other = Array.from(nodeMap.values()).find((n) => n.name === '127.0.0.1');
      return {
        label: option.series[0].label.formatter({ data: node }),
        otherLabel: option.series[0].label.formatter({ data: other }),
        tooltip: option.tooltip.formatter({ dataType: 'node', data: node }).split('<br/>')[0],
        chartLabel: myChart.getOption().series[0].label.formatter({ data: node }),
      };
    }, NAMED);
    assert.deepEqual(shown, { label: SHOWN, otherLabel: '127.0.0.1', tooltip: `<b>IP:</b> ${SHOWN}`, chartLabel: SHOWN });
  });

  test('bidirectional controls in a name show as escapes, so the address after it stays in order', async () => {
    const shown = await live.page.evaluate(() => {
      applyNames({ '127.0.5.77': 'evil\u202Ecom.\u2066x\u200Fy' });
      return hostLabel('127.0.5.77');
    });
    assert.equal(shown, 'evil<U+202E>com.<U+2066>x<U+200F>y (127.0.5.77)');
  });

  test('search finds a host by its name as well as by its address', async () => {
    const drawnFor = async (term) => {
      await live.page.fill('#search-bar', term);
      return waitFor(
        () =>
          live.page.evaluate((t) => {
            const series = myChart.getOption().series[0];
            if (drawn.searchTerm !== t.trim().toLowerCase()) return null;
            return Object.fromEntries(series.data.map((n) => [n.name, n.label?.color === '#FFFF00']));
          }, term),
        { message: `the chart drawn for "${term}"` },
      );
    };
    const byName = await drawnFor('MAIL.example');
    assert.equal(byName[NAMED], true);
    assert.equal(byName['127.0.0.1'], false);
    const byAddress = await drawnFor('127.0.5.8');
    assert.equal(byAddress[NAMED], true);
    assert.equal(byAddress['127.0.0.1'], false);
    await live.page.fill('#search-bar', '');
  });

  test('the connections panel names sources and targets', async () => {
    await live.page.click('#title-left > span');
    const panel = await waitFor(
      () =>
        live.page.$$eval('#connection-list .connection-group', (groups) =>
          groups.map((g) => ({
            header: g.querySelector('.source-header > :first-child').textContent,
            items: Array.from(g.querySelectorAll('.connection-item'), (i) => i.textContent),
          })),
        ).then((groups) => groups.some((g) => g.header === 'Source: 127.0.5.9') && groups),
      { message: 'the panel' },
    );
    await live.page.click('#title-left > span');
    const named = panel.find((g) => g.header === `Source: ${SHOWN}`);
    assert.ok(named, JSON.stringify(panel));
    assert.deepEqual(named.items, [`→ 127.0.0.1 (UDP:${sink.port}, 1 packets)`]);
    const toNamed = panel.find((g) => g.header === 'Source: 127.0.5.9');
    assert.deepEqual(toNamed.items, [`→ ${SHOWN} (UDP:9, 1 packets)`]);
  });

  test('the JSON and CSV exports carry addresses only', async () => {
    const json = (await download(live.page, '#export-json-btn')).bytes.toString();
    const csv = (await download(live.page, '#export-csv-btn')).bytes.toString();
    assert.ok(json.includes(`"name": "${NAMED}"`), json);
    assert.ok(!json.includes(NAME), json);
    assert.ok(csv.startsWith('Source,Source MAC,Target,Target MAC,Protocol,Destination Port,Packets\n'), csv);
    assert.ok(csv.includes(`${NAMED},`), csv);
    assert.ok(!csv.includes(NAME), csv);
  });

  test('a page that connects later gets the names with its snapshot', async () => {
    const { page } = await openConnectedPage(live.browser.context, live.hostloom.url);
    try {
      const name = await waitFor(() => page.evaluate((a) => hostNames.get(a), NAMED), { message: 'the name on the new page' });
      assert.equal(name, NAME);
    } finally {
      await page.close();
    }
  });
});
