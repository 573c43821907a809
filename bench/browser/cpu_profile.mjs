// Where the page's main thread spends its time, from Chromium's own sampling
// profiler over the DevTools protocol: self time per function (the work done
// in that function's own body) and total time (with everything it called),
// each as a share of the busy time, idle and the profiler's own samples left
// out. Functions are named by where they live: the chart library, the page's
// script, or the browser itself (garbage collection, layout, painting).

const place = (url) => (/echarts[^/]*\.js$/.test(url) ? 'echarts' : url === '' ? 'native' : 'page');
const IDLE = new Set(['(idle)', '(program)', '(root)']);

export async function startProfile(cdp, intervalUs = 200) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: intervalUs });
  await cdp.send('Profiler.start');
}

// An anonymous function is told apart by its line (1-based).
function frameKey({ functionName, url, lineNumber }) {
  return `${place(url)}: ${functionName || `(anonymous, line ${lineNumber + 1})`}`;
}

// The steps of one redraw as the chart's unminified build names them: what
// the page asks of the chart, and where the chart spends it.
export const REDRAW_STAGES = [
  'echarts: ECharts.setOption',
  'echarts: GlobalModel.setOption',
  'echarts: Scheduler.performVisualTasks',
  'echarts: SymbolDraw.updateData',
  'echarts: LineDraw.updateData',
  'echarts: LargeSymbolDraw.updateData',
  'echarts: LargeLineDraw.updateData',
  'echarts: CanvasPainter.refresh',
  'native: (garbage collector)',
  'page: busiestEdgeKeys',
  'page: drawnSet',
  'page: largeDrawing',
];

// Stops the profile begun by startProfile and sums it: `top` entries of each
// table, as [name, percent of the busy time], and the total time of each of
// `stages` (functions named as in the tables).
export async function stopProfile(cdp, { top = Number(process.env.BENCH_PROFILE_TOP ?? 15), stages = [] } = {}) {
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.send('Profiler.disable');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const child of n.children ?? []) parent.set(child, n.id);

  const self = new Map();
  const total = new Map();
  const byPlace = new Map();
  let busy = 0;
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const node = byId.get(id);
    if (IDLE.has(node.callFrame.functionName)) return;
    busy += ms;
    const key = frameKey(node.callFrame);
    self.set(key, (self.get(key) ?? 0) + ms);
    const where = key.slice(0, key.indexOf(':'));
    byPlace.set(where, (byPlace.get(where) ?? 0) + ms);
    // A function that recurses counts once per sample.
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const frame = byId.get(at).callFrame;
      if (IDLE.has(frame.functionName)) continue;
      const k = frameKey(frame);
      if (seen.has(k)) continue;
      seen.add(k);
      total.set(k, (total.get(k) ?? 0) + ms);
    }
  });
  const percent = (ms) => +((100 * ms) / (busy || 1)).toFixed(1);
  const table = (map) =>
    [...map.entries()]
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([k, ms]) => [k, percent(ms)]);
  return {
    busyMs: +busy.toFixed(0),
    byPlace: Object.fromEntries([...byPlace.entries()].map(([k, ms]) => [k, percent(ms)])),
    self: table(self),
    total: table(total),
    stages: Object.fromEntries(stages.map((k) => [k, percent(total.get(k) ?? 0)])),
  };
}
