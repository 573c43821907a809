// Time on the page, over a paced capture file whose hosts arrive one second
// after another: a pause freezes the drawing while the copy grows and the top
// bar counts the changes waiting; the tooltip under a still pointer stays;
// resume draws them all; the changes box lists exactly what is new or grown
// against the copy at the pause; the timeline holds the seconds /history
// gives and reads them back under the pointer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { chartDrawing, describeLivePage, waitFor } from './harness.mjs';
import { pcap, udpFrame } from './pcap_file.mjs';
import { winePrefix } from './wine.mjs';

const SECONDS = 8;
const folder = fs.mkdtempSync(path.join(os.tmpdir(), `hostloom-time-${process.pid}-`));
const file = path.join(folder, 'hosts-by-second.pcap');
const frames = [];
for (let second = 0; second < SECONDS; second++) {
  // Host 10.0.0.(second + 2) arrives in its second; 10.0.0.1's first
  // conversation grows in every one.
  frames.push({ seconds: second + 0.1, frame: udpFrame(1, 2, 53) });
  frames.push({ seconds: second + 0.5, frame: udpFrame(1, second + 2, 1000 + second) });
}
fs.writeFileSync(file, pcap(frames));
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const pageState = (page) =>
  page.evaluate(() => ({
    copyNodes: nodeMap.size,
    copyEdges: edgeMap.size,
    paused,
    waitingChanges,
    pauseText: document.getElementById('pause-state').textContent,
    button: document.getElementById('pause-btn').textContent,
  }));

if (winePrefix) {
  test.skip('time on the page (capture files are not read under Wine)');
} else {
  describeLivePage('pause, changes and the timeline', { args: ['--pace', file] }, (live) => {
    test('pause freezes the drawing while the copy grows, resume draws it all', async () => {
      const { page } = live;
      await waitFor(async () => (await chartDrawing(page)).nodes.length >= 3, { message: 'the first hosts drawn', timeout: 8000 });
      await page.locator('#graph').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Space');
      const atPause = await pageState(page);
      assert.equal(atPause.paused, true);
      assert.equal(atPause.button, 'Resume');
      const drawnAtPause = await chartDrawing(page);
      const grown = await waitFor(async () => {
        const state = await pageState(page);
        return state.copyNodes >= atPause.copyNodes + 2 && state;
      }, { message: 'hosts arriving while paused', timeout: 8000 });
      assert.deepEqual((await chartDrawing(page)).nodes, drawnAtPause.nodes);
      assert.ok(grown.waitingChanges > 0);
      assert.match(grown.pauseText, /^paused · [\d,]+ changes? waits?$/);

      // The changes box lists exactly the hosts and conversations new or
      // grown against the copy at the pause.
      const listed = await page.evaluate(() => {
        renderChanges();
        return {
          rows: changesSince().map((r) => `${r.kind} ${r.key}`).sort(),
          shown: document.getElementById('changes').hidden === false,
        };
      });
      const expected = await page.evaluate(() => {
        const rows = [];
        for (const [key, edge] of edgeMap) {
          if (!changeBase.edges.has(key)) rows.push(`new ${key}`);
          else if (edge.packets > changeBase.edges.get(key)) rows.push(`grown ${key}`);
        }
        for (const [id, node] of nodeMap) if (!changeBase.nodes.has(id)) rows.push(`new host ${node.name}`);
        return rows.sort();
      });
      assert.ok(listed.shown);
      assert.deepEqual(listed.rows, expected);
      assert.ok(expected.some((r) => /^grown node-\d+-10\.0\.0\.1->node-\d+-10\.0\.0\.2:UDP:53$/.test(r)), expected.join('\n'));
      assert.ok(expected.some((r) => r.startsWith('new host ')), expected.join('\n'));

      await page.click('#pause-btn');
      await waitFor(async () => {
        const drawn = await chartDrawing(page);
        const state = await pageState(page);
        return drawn.nodes.length === state.copyNodes && drawn.links.length === state.copyEdges;
      }, { message: 'everything drawn on resume' });
      assert.equal((await pageState(page)).pauseText, '');
    });

    test('space in a text box types and does not pause', async () => {
      const { page } = live;
      await page.click('#search-bar');
      await page.keyboard.press('Space');
      assert.equal((await pageState(page)).paused, false);
      await page.fill('#search-bar', '');
    });

    test('a tooltip under a still pointer stays while paused', async () => {
      const { page } = live;
      const dot = await page.evaluate(() => {
        const graph = myChart.getModel().getSeriesByIndex(0);
        const layout = graph.getData().getItemLayout(0);
        const [x, y] = myChart.convertToPixel({ seriesIndex: 0 }, layout);
        return { x, y };
      });
      await page.click('#pause-btn');
      const box = await page.locator('#graph').boundingBox();
      await page.mouse.move(box.x + dot.x, box.y + dot.y);
      const tooltip = () =>
        page.evaluate(() => {
          const shown = Array.from(document.querySelectorAll('#graph div')).find(
            (d) => d.style.zIndex === '9999999' && d.style.display !== 'none' && d.style.opacity !== '0',
          );
          return shown ? shown.textContent : null;
        });
      const first = await waitFor(tooltip, { message: 'a tooltip over the dot' });
      for (let i = 0; i < 6; i++) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        assert.equal(await tooltip(), first);
      }
      await page.click('#pause-btn');
    });

    test('the timeline holds the seconds /history gives and reads them back', async () => {
      const { page, hostloom } = live;
      const served = await waitFor(async () => {
        const answer = await (await fetch(`${hostloom.url}/history`)).json();
        const packets = answer.capture.reduce((sum, s) => sum + s.packets, 0);
        return packets === frames.length && answer.capture;
      }, { message: 'the whole file in the history', timeout: 15000 });
      assert.equal(served.length, SECONDS);
      const held = await waitFor(async () => {
        const seconds = await page.evaluate(() => historySeconds.map((s) => [s.t, s.packets, s.bytes]));
        return seconds.reduce((sum, s) => sum + s[1], 0) === frames.length && seconds;
      }, { message: 'the page\'s timeline filled' });
      assert.deepEqual(held, served.map((s) => [s.t, s.packets, s.bytes]));
      const box = await page.locator('#timeline-canvas').boundingBox();
      const third = served[2];
      await page.mouse.move(box.x + (box.width * 2.5) / SECONDS, box.y + box.height / 2);
      const readout = await page.locator('#timeline-readout').textContent();
      const clock = new Date(third.t * 1000).toLocaleTimeString('en-GB', { hour12: false });
      assert.equal(readout, `${clock}: ${third.packets} pkt, ${third.bytes} bytes`);
    });

    test('a host\'s tooltip carries its sparkline of the seconds /history keeps for it', async () => {
      const { page, hostloom } = live;
      const series = (await (await fetch(`${hostloom.url}/history?host=10.0.0.1`)).json()).host.series;
      // One asked for during the paced reading is asked for again once stale.
      const points = () =>
        page.evaluate(() => {
          const found = /points="([^"]+)"/.exec(sparklineFor('host', '10.0.0.1'));
          return found ? found[1].split(' ').length : null;
        });
      await waitFor(async () => (await points()) === series.length, { message: 'the sparkline', timeout: 8000 });
      const tooltip = await page.evaluate(() => {
        const node = Array.from(nodeMap.values()).find((n) => n.name === '10.0.0.1');
        return formatTooltip({ dataType: 'node', data: node });
      });
      assert.match(tooltip, /<svg [^>]*aria-label="packets per second, last 10 minutes"><polyline /);
    });

    test('the graph as of the pause, then back to live', async () => {
      const { page } = live;
      await page.click('#pause-btn');
      const atPause = await page.evaluate(() => Array.from(nodeMap.keys()).sort());
      await page.click('#as-of-btn');
      const view = await page.evaluate(() => ({
        shown: !document.getElementById('as-of-state').hidden,
        text: document.getElementById('as-of-text').textContent,
        at: asOf.at,
      }));
      assert.ok(view.shown);
      const clock = new Date(view.at).toLocaleTimeString('en-GB', { hour12: false });
      assert.equal(view.text, `as of ${clock}`);
      await waitFor(async () => JSON.stringify((await chartDrawing(page)).nodes.sort()) === JSON.stringify(atPause), {
        message: 'the hosts of the pause drawn',
      });
      await page.click('#back-to-live-btn');
      await waitFor(async () => {
        const drawn = await chartDrawing(page);
        const copy = await page.evaluate(() => nodeMap.size);
        return drawn.nodes.length === copy;
      }, { message: 'live again' });
      assert.equal(await page.evaluate(() => document.getElementById('as-of-state').hidden), true);
    });
  });
}
