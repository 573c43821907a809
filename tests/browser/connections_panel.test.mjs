// The connections panel over crafted loopback traffic.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';
import { artifactDir, describeLivePage, hasEdge, sendUdp, udpSink, waitFor } from './harness.mjs';

// Reads the panel as the user sees it.
const readPanel = (page) =>
  page.$$eval('#connection-list > .connection-group', (groups) =>
    groups.map((g) => ({
      header: g.querySelector('.source-header > :first-child').textContent,
      total: g.querySelector('.source-header > .source-total-packets').textContent,
      items: Array.from(g.querySelectorAll('.connection-item'), (i) => i.textContent),
    })),
  );

describeLivePage('connections panel', { capture: '127.0.4.99' }, (live) => {
  const sinks = {};

  before(async () => {
    sinks.one = live.own(await udpSink('127.0.0.1'));
    sinks.oneOther = live.own(await udpSink('127.0.0.1'));
    sinks.nine = live.own(await udpSink('127.0.0.9'));
    sinks.hundred = live.own(await udpSink('127.0.0.100'));
  });

  test('the menu is closed at load and only the caption opens it', async () => {
    assert.equal(await live.page.evaluate(() => menuOpen), false);
    const box = await live.page.locator('#slide-menu').boundingBox();
    assert.ok(box.x + box.width <= 0, 'the closed menu lies left of the window');
    await live.page.click('label[for="interfaceSelector"]');
    assert.equal(await live.page.evaluate(() => [menuOpen, slideMenu.classList.contains('open')].join()), 'false,false');
    assert.equal(await live.page.evaluate(() => document.activeElement.id), 'interfaceSelector');
  });

  test('groups by source, busiest first, equal totals in map order, targets as text', async () => {
    // 127.0.0.9 talks first (one target, two ports); 127.0.0.10 later to two
    // targets. Both end with two packets, so their order is the map order
    // although "127.0.0.10" sorts before "127.0.0.9" as text.
    await sendUdp({ from: '127.0.0.9', to: '127.0.0.1', port: sinks.one.port });
    await sendUdp({ from: '127.0.0.9', to: '127.0.0.1', port: sinks.oneOther.port });
    await waitFor(() => hasEdge(live.page, { from: '127.0.0.9', to: '127.0.0.1', port: sinks.oneOther.port, packets: 1 }), {
      message: 'the traffic of 127.0.0.9',
    });
    await sendUdp({ from: '127.0.0.10', to: '127.0.0.9', port: sinks.nine.port });
    await sendUdp({ from: '127.0.0.10', to: '127.0.0.100', port: sinks.hundred.port });
    await waitFor(() => hasEdge(live.page, { from: '127.0.0.10', to: '127.0.0.100', port: sinks.hundred.port, packets: 1 }), {
      message: 'the traffic of 127.0.0.10',
    });
    // A source that is busier than both comes before them.
    await sendUdp({ from: '127.0.0.11', to: '127.0.0.9', port: sinks.nine.port, count: 5 });
    await waitFor(() => hasEdge(live.page, { from: '127.0.0.11', to: '127.0.0.9', port: sinks.nine.port, packets: 5 }), {
      message: 'the traffic of 127.0.0.11',
    });

    await live.page.click('#title-left > span');
    assert.equal(await live.page.evaluate(() => menuOpen), true);
    const panel = await waitFor(
      async () => {
        const groups = await readPanel(live.page);
        return groups.some((g) => g.header === 'Source: 127.0.0.11') && groups;
      },
      { message: 'the panel to list the crafted sources' },
    );

    const index = (source) => panel.findIndex((g) => g.header === `Source: ${source}`);
    assert.deepEqual(panel[index('127.0.0.9')], {
      header: 'Source: 127.0.0.9',
      total: 'Total Pkts: 2',
      items: [
        `→ 127.0.0.1 (UDP:${sinks.one.port}, 1 packets)`,
        `→ 127.0.0.1 (UDP:${sinks.oneOther.port}, 1 packets)`,
      ],
    });
    assert.deepEqual(panel[index('127.0.0.10')], {
      header: 'Source: 127.0.0.10',
      total: 'Total Pkts: 2',
      items: [`→ 127.0.0.100 (UDP:${sinks.hundred.port}, 1 packets)`, `→ 127.0.0.9 (UDP:${sinks.nine.port}, 1 packets)`],
    });
    assert.ok(index('127.0.0.11') < index('127.0.0.9'), 'five packets come before two');
    assert.ok(index('127.0.0.9') < index('127.0.0.10'), 'equal totals keep the order of their first entries');

    // Every group is busier than or as busy as the next one.
    const totals = panel.map((g) => Number(g.total.replace('Total Pkts: ', '')));
    assert.deepEqual(totals, [...totals].sort((a, b) => b - a));

    // While open, the panel follows new traffic.
    await sendUdp({ from: '127.0.0.10', to: '127.0.0.9', port: sinks.nine.port, count: 4 });
    await waitFor(
      async () => {
        const groups = await readPanel(live.page);
        const ten = groups.findIndex((g) => g.header === 'Source: 127.0.0.10');
        return groups[ten]?.total === 'Total Pkts: 6' && ten < groups.findIndex((g) => g.header === 'Source: 127.0.0.9');
      },
      { message: '127.0.0.10 to move ahead of 127.0.0.9' },
    );

    // The picture of the page with live traffic and the panel open.
    await live.page.waitForFunction(() => slideMenu.getBoundingClientRect().left === 0);
    fs.mkdirSync(artifactDir, { recursive: true });
    await live.page.screenshot({ path: path.join(artifactDir, 'page-live-panel-open.png') });
  });

  test('closing slides the menu out and keeps its content', async () => {
    await live.page.click('#title-left > span');
    assert.equal(await live.page.evaluate(() => [menuOpen, slideMenu.classList.contains('open')].join()), 'false,false');
    const closed = await readPanel(live.page);
    const totalBefore = await live.page.evaluate(() => Array.from(edgeMap.values()).reduce((sum, e) => sum + e.packets, 0));
    await live.page.waitForFunction(() => slideMenu.getBoundingClientRect().right <= 0);
    // The copy moves on (the page's own WebSocket traffic is on lo too), the
    // hidden panel does not.
    await sendUdp({ from: '127.0.0.9', to: '127.0.0.1', port: sinks.one.port });
    await waitFor(
      () => live.page.evaluate((t) => !isDirty && Array.from(edgeMap.values()).reduce((sum, e) => sum + e.packets, 0) > t, totalBefore),
      { message: 'new traffic in the copy' },
    );
    assert.deepEqual(await readPanel(live.page), closed);
    // Below the top bar however many rows it has; hidden once slid out.
    const style = await live.page.$eval('#slide-menu', (el) => {
      const s = getComputedStyle(el);
      const bar = document.getElementById('top-bar').offsetHeight;
      return { top: s.top, expectedTop: `${bar + 10}px`, transition: s.transition, zIndex: s.zIndex, visibility: s.visibility };
    });
    assert.equal(style.top, style.expectedTop);
    assert.deepEqual(
      { transition: style.transition, zIndex: style.zIndex, visibility: style.visibility },
      { transition: 'left 0.3s, visibility 0s 0.3s', zIndex: '20', visibility: 'hidden' },
    );
  });

  test('addresses and names are shown as text, never as markup', async () => {
    // The panel and the tooltip take values from the network; a name holding
    // markup must come out as the same characters.
    const result = await live.page.evaluate(() => {
      const hostile = '<img src=x onerror="window.__injected=1">';
      const entry = { source: 'a', target: 'b', sourceName: hostile, targetName: hostile, protocol: '<b>P</b>', dstPort: 1, packets: 1 };
      edgeMap.set('hostloom-test-hostile', entry);
      renderSidePanel();
      const group = Array.from(document.querySelectorAll('.connection-group')).find((g) => g.textContent.includes('onerror'));
      const tooltipEdge = option.tooltip.formatter({ dataType: 'edge', data: entry });
      const tooltipNode = option.tooltip.formatter({ dataType: 'node', data: { name: hostile, mac: '<i>m</i>', category: 1 } });
      edgeMap.delete('hostloom-test-hostile');
      const rendered = (html) => {
        const probe = document.createElement('div');
        probe.innerHTML = html;
        document.body.appendChild(probe);
        const shown = { text: probe.innerText, elements: probe.querySelectorAll('img, i').length };
        probe.remove();
        return shown;
      };
      const edgeTip = rendered(tooltipEdge);
      const nodeTip = rendered(tooltipNode);
      return {
        header: group.querySelector('.source-header > :first-child').textContent,
        item: group.querySelector('.connection-item').textContent,
        images: group.querySelectorAll('img').length + edgeTip.elements + nodeTip.elements,
        tooltipText: [edgeTip.text, nodeTip.text],
      };
    });
    assert.equal(result.header, 'Source: <img src=x onerror="window.__injected=1">');
    assert.equal(result.item, '→ <img src=x onerror="window.__injected=1"> (<b>P</b>:1, 1 packets)');
    assert.equal(result.images, 0);
    assert.deepEqual(result.tooltipText, [
      [
        'Connection',
        '<img src=x onerror="window.__injected=1"> → <img src=x onerror="window.__injected=1">',
        'Protocol: <b>P</b>',
        'Port: 1',
        'Packets: 1',
      ].join('\n'),
      ['IP: <img src=x onerror="window.__injected=1">', 'MAC: <i>m</i>', 'Network: External Internet', 'Internal: No'].join('\n'),
    ]);
    assert.equal(await live.page.evaluate(() => window.__injected), undefined);
  });
});
