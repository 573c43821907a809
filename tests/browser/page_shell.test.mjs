// The page as first loaded: its library check, its interface selector and its
// requests to the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import {
  ZERO_COUNTER,
  assembledPage,
  consoleHas,
  describeLivePage,
  isShortLivedTestInterface,
  libraryPath,
  libraryUrl,
  openPage,
  servedLibraryPath,
  sha384Integrity,
  waitFor,
  waitForConsole,
} from './harness.mjs';

// Every check opens pages of its own, some of them before the script runs.
describeLivePage('page shell', { openPage: false }, (live) => {
  test('the served page is the embedded file and pins the library by its digest', async () => {
    const response = await fetch(`${live.hostloom.url}/`);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'text/html; charset=utf-8');
    const served = Buffer.from(await response.arrayBuffer());
    // A binary that embeds the library changes only where the script comes from.
    const source = live.hostloom.embedsLibrary ? servedLibraryPath : libraryUrl;
    const expected = assembledPage().toString('utf8').replace(`src="${libraryUrl}"`, `src="${source}"`);
    assert.equal(served.toString('utf8'), expected, 'the binary serves the page joined from web/');

    const html = served.toString('utf8');
    const tag = html.match(/<script\s+src="([^"]+)"([^>]*)><\/script>/);
    assert.ok(tag, 'the head loads one external script');
    assert.equal(tag[1], source);
    assert.match(tag[2], /crossorigin="anonymous"/);
    assert.doesNotMatch(tag[2], /\b(async|defer)\b/);
    const integrity = tag[2].match(/integrity="([^"]+)"/)[1];
    assert.equal(integrity, sha384Integrity(fs.readFileSync(libraryPath)), 'digest of the npm package echarts@5.4.3');

    const library = await fetch(`${live.hostloom.url}${servedLibraryPath}`);
    if (live.hostloom.embedsLibrary) {
      assert.equal(library.status, 200);
      assert.equal(library.headers.get('content-type'), 'text/javascript; charset=utf-8');
      assert.ok(Buffer.from(await library.arrayBuffer()).equals(fs.readFileSync(libraryPath)), 'the npm package\'s file');
    } else {
      assert.equal(library.status, 404);
    }
  });

  test('the page is served at "/" only', async () => {
    const head = await fetch(`${live.hostloom.url}/`, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.equal(head.headers.get('last-modified'), null);
    assert.equal((await head.arrayBuffer()).byteLength, 0);

    const moved = await fetch(`${live.hostloom.url}/index.html`, { redirect: 'manual' });
    assert.equal(moved.status, 301);
    assert.equal(moved.headers.get('location'), './');

    const missing = await fetch(`${live.hostloom.url}/favicon.ico`);
    assert.equal(missing.status, 404);
    assert.equal(await missing.text(), '404 page not found\n');
  });

  test('on load the selector lists the interfaces and shows the one captured, posting nothing', async () => {
    const lasting = (names) => names.filter((name) => !isShortLivedTestInterface(name));
    const interfaces = await live.hostloom.getInterfaces();
    const { page, consoleLines, requests } = await openPage(live.browser.context, live.hostloom.url);
    try {
      await waitForConsole(consoleLines, 'WebSocket connected.');
      const options = await page.$$eval('#interfaceSelector option', (opts) => opts.map((o) => [o.value, o.textContent]));
      const lastingOptions = options.filter(([value]) => !isShortLivedTestInterface(value));
      assert.deepEqual(lastingOptions, lasting(interfaces).map((name) => [name, name]));
      // The binary captures on the first interface from its start.
      assert.equal(await page.inputValue('#interfaceSelector'), interfaces[0]);
      assert.deepEqual(requests.filter((r) => r.method === 'POST'), []);
      assert.ok(!consoleHas(consoleLines, 'Setting interface to:'));

      // /stats: the capture counters, polled once a second after start.
      await waitFor(() => requests.some((r) => new URL(r.url).pathname === '/stats'), { message: 'the first /stats poll' });
      const asked = [...new Set(requests.map((r) => new URL(r.url).pathname))].sort();
      assert.deepEqual(asked, [...live.hostloom.pageFiles, '/captured-interface', '/filter', '/graph', '/history', '/interfaces', '/stats', '/ws'].sort());
      const graphRequest = requests.find((r) => new URL(r.url).pathname === '/graph');
      assert.match(new URL(graphRequest.url).search, /^\?t=\d{13}$/);

      // Nothing is captured from a quiet interface: the counter stays at zero
      // for as long as the server holds no host.
      const graph = await live.hostloom.getGraph();
      const counter = await page.textContent('#node-info');
      if (graph.nodes.length === 0) assert.equal(counter, ZERO_COUNTER);
      else assert.match(counter, /^Nodes: \d+ \| Connections: \d+$/);
      assert.equal(await page.evaluate(() => document.getElementById('slide-menu').classList.contains('open')), false);
      assert.equal(await page.title(), 'Hostloom');
    } finally {
      await page.close();
    }
  });

  test('the fixed texts and the layout of the page', async () => {
    const { page, consoleLines } = await openPage(live.browser.context, live.hostloom.url);
    try {
      await waitForConsole(consoleLines, 'WebSocket connected.');
      const view = await page.evaluate(() => {
        const text = (selector) => document.querySelector(selector).textContent;
        const style = (selector, ...names) => {
          const s = getComputedStyle(document.querySelector(selector));
          return names.map((n) => s.getPropertyValue(n));
        };
        const rect = (selector) => {
          const r = document.querySelector(selector).getBoundingClientRect();
          return [r.left, r.top, r.width, r.height];
        };
        return {
          lang: document.documentElement.lang,
          charset: document.characterSet,
          caption: text('#title-left > span'),
          label: text('#title-left > label'),
          placeholder: document.getElementById('search-bar').placeholder,
          buttons: Array.from(document.querySelectorAll('#title-right button'), (b) => [b.id, b.textContent]),
          heading: text('#connections-area > h2'),
          order: Array.from(document.body.children, (e) => e.id || e.tagName),
          body: style('body', 'margin', 'background-color', 'color', 'overflow'),
          topBar: style('#top-bar', 'position', 'z-index', 'display', 'justify-content'),
          graph: rect('#graph'),
          graphOpacity: style('#graph', 'opacity')[0],
          menu: [...rect('#slide-menu'), ...style('#slide-menu', 'z-index', 'transition')],
          pointers: style('#title-left > label', 'cursor').concat(style('#interfaceSelector', 'cursor')),
          viewport: [innerWidth, innerHeight],
          topBarHeight: document.getElementById('top-bar').offsetHeight,
        };
      });
      const [width, height] = view.viewport;
      // The graph and the panel start below the top bar, however many rows
      // it wraps onto; closed, the panel lies wholly left of the window.
      const bar = view.topBarHeight;
      const menuWidth = Math.min(1200, width);
      assert.deepEqual(view, {
        lang: 'en',
        charset: 'UTF-8',
        caption: '\u{1F4BE} Hostloom',
        label: 'Interface:',
        placeholder: '\u{1F50D} Search IP...',
        buttons: [
          ['pause-btn', 'Pause'],
          ['back-to-live-btn', 'Back to live'],
          ['groups-btn', 'Group hosts'],
          ['export-json-btn', 'JSON'],
          ['export-csv-btn', 'CSV'],
          ['export-png-btn', 'PNG'],
          ['export-graphml-btn', 'GraphML'],
          ['remove-stale-btn', 'Remove stale'],
          ['restart-server-btn', 'Reset Graph'],
          ['quit-btn', 'Quit'],
        ],
        heading: '\u{1F517} ACTIVE CONNECTIONS',
        order: ['top-bar', 'graph', 'legend', 'changes', 'slide-menu', 'SCRIPT'],
        body: ['0px', 'rgb(26, 26, 26)', 'rgb(255, 255, 255)', 'hidden'],
        topBar: ['absolute', '10', 'flex', 'space-between'],
        graph: [0, bar, width, height - bar],
        graphOpacity: '0.9',
        menu: [-menuWidth, bar + 10, menuWidth, height - bar - 10, '20', 'left 0.3s, visibility 0s 0.3s'],
        pointers: ['pointer', 'pointer'],
        viewport: view.viewport,
        topBarHeight: bar,
      });
    } finally {
      await page.close();
    }
  });

  test('the counter starts at zero before the first frame draws anything', async () => {
    const page = await live.browser.context.newPage();
    try {
      // Hold the interface list back so that the script waits in its first step.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route(`${live.hostloom.url}/interfaces`, async (route) => {
        await held;
        await route.continue();
      });
      await page.route(libraryUrl, (route) =>
        route.fulfill({
          status: 200,
          headers: { 'Content-Type': 'application/javascript', 'Access-Control-Allow-Origin': '*' },
          body: fs.readFileSync(libraryPath),
        }),
      );
      await page.goto(`${live.hostloom.url}/`);
      assert.equal(await page.textContent('#node-info'), ZERO_COUNTER);
      assert.deepEqual(
        await page.$$eval('#interfaceSelector option', (opts) => opts.map((o) => [o.value, o.textContent])),
        [['', 'Loading...']],
      );
      release();
      await waitFor(() => page.evaluate(() => document.querySelectorAll('#interfaceSelector option').length > 0 && interfaceSelector.value !== ''), {
        message: 'the interface list to arrive',
      });
    } finally {
      await page.close();
    }
  });

  for (const library of ['corrupt', 'unreachable']) {
    test(`a ${library} library leaves the page inert`, async () => {
      const { page, consoleLines, requests } = await openPage(live.browser.context, live.hostloom.url, { library });
      try {
        if (library === 'corrupt') {
          await waitFor(() => consoleLines.some((l) => /integrity/i.test(l.text)), { message: 'the integrity failure' });
        }
        // Give a working page ample time to have asked for its data.
        await page.waitForTimeout(1500);
        const state = await page.evaluate(() => {
          const declared = (read) => {
            try {
              read();
              return 'ready';
            } catch (error) {
              return error.name;
            }
          };
          return {
            base: API_BASE_URL,
            ws: WS_URL,
            chart: declared(() => myChart),
            nodeMap: declared(() => nodeMap),
            start: typeof start,
            echarts: typeof window.echarts,
          };
        });
        assert.equal(state.base, live.hostloom.url);
        assert.equal(state.ws, `ws://${new URL(live.hostloom.url).host}/ws`);
        assert.equal(state.echarts, 'undefined');
        assert.equal(state.chart, 'ReferenceError');
        assert.equal(state.nodeMap, 'ReferenceError');
        assert.deepEqual(requests.map((r) => new URL(r.url).pathname), live.hostloom.pageFiles);
        assert.deepEqual(
          await page.$$eval('#interfaceSelector option', (opts) => opts.map((o) => o.textContent)),
          ['Loading...'],
        );
        assert.equal(await page.textContent('#node-info'), ZERO_COUNTER);
        assert.equal(await page.$eval('#graph', (el) => el.childElementCount), 0);

        // The buttons are not wired either: a reset click asks nothing.
        await page.click('#restart-server-btn');
        await page.click('#title-left > span');
        await page.waitForTimeout(200);
        assert.deepEqual(requests.map((r) => new URL(r.url).pathname), live.hostloom.pageFiles);
      } finally {
        await page.close();
      }
    });
  }
});
