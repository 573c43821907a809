// The capture health line: the capture's own counters, asked for once a second. A server without them
// answers 404 once and is not asked again; one that fails to answer hides the
// line until it answers.

const STATS_PERIOD_MS = 1000;

async function pollStats() {
  let answer = null;
  try {
    const response = await fetch(`${API_BASE_URL}/stats`, { cache: "no-store" });
    if (response.status === 404) {
      captureHealth.hidden = true;
      return;
    }
    if (response.ok) answer = await response.json();
  } catch (error) {
    answer = null;
  }
  showCaptureHealth(answer);
  setTimeout(pollStats, STATS_PERIOD_MS);
}

function counter(value) {
  return Number.isFinite(value) ? value : 0;
}

// How far a capture file shown instead of live capture has been read.
function fileReadingText(file, stats, n) {
  const seconds = (value) => `${secondsFormat.format(counter(value))} s`;
  if (file.done === true) {
    const whole = `${n(file.frames)} frames, ${seconds(file.seconds)}`;
    return typeof file.error === "string" && file.error !== ""
      ? `read up to ${whole}, then: ${file.error}`
      : `read whole (${whole})`;
  }
  if (counter(file.seconds) > 0) {
    const share = Math.min(100, Math.floor((100 * counter(file.secondsRead)) / counter(file.seconds)));
    return `${share} % read (${seconds(file.secondsRead)} of ${seconds(file.seconds)})`;
  }
  return `reading (${n(stats.framesRead)} frames)`;
}

// What the flow collector took, summed over its exporters (--collect).
function collectorText(collector, n) {
  const exporters = Array.isArray(collector.exporters) ? collector.exporters : [];
  const sum = (key) => exporters.reduce((total, e) => total + counter(e && e[key]), 0);
  const listening = Array.isArray(collector.listening) ? collector.listening.join(", ") : "";
  return (
    `flows on ${listening}: ${n(exporters.length)} exporters, ${n(sum("records"))} records, ` +
    `${n(sum("packets"))} packets, lost ~${n(sum("gaps"))}, malformed ${n(sum("malformed"))}, ` +
    `refused ${n(sum("refused") + counter(collector.refusedSenders))}`
  );
}

function showCaptureHealth(stats) {
  if (stats === null || typeof stats !== "object" || Array.isArray(stats)) {
    captureHealth.hidden = true;
    lastStats = null;
    return;
  }
  const iface = typeof stats.interface === "string" ? stats.interface : "";
  const drops = counter(stats.kernelDrops) + counter(stats.interfaceDrops);
  // Counters start again at 0 with each capture, so only growth on the same
  // capture counts.
  const growing = lastStats !== null && lastStats.iface === iface && drops > lastStats.drops;
  lastStats = { iface, drops };
  const ignored = stats.ignored && typeof stats.ignored === "object" ? stats.ignored : {};
  const n = (value) => numberFormat.format(counter(value));
  const ignoredText =
    `ignored: non-IP ${n(ignored.noNetworkLayer)}, no transport ${n(ignored.noTransportLayer)}, ` +
    `fragments ${n(ignored.fragment)}, ICMP/ARP ${n(ignored.icmpArp)}, undecodable ${n(ignored.decoderError)}`;
  const file = stats.file && typeof stats.file === "object" ? stats.file : null;
  captureHealth.textContent = (file
    ? [`file ${iface}: ${fileReadingText(file, stats, n)}`, `${n(stats.packetsPerSecond)} pkt/s`, ignoredText]
    : [
        `${iface === "" ? "no capture" : iface}: ${n(stats.packetsPerSecond)} pkt/s`,
        `dropped: kernel ${n(stats.kernelDrops)}, interface ${n(stats.interfaceDrops)}`,
        `queue waits ${n(stats.queueWaits)} (${n(stats.queueWaitMs)} ms)`,
        ignoredText,
      ]
  )
    .concat(stats.collector && typeof stats.collector === "object" ? [collectorText(stats.collector, n)] : [])
    .join(" · ");
  if (stats.collector && typeof stats.collector === "object") startExporterPolling();
  captureHealth.classList.toggle("dropping", growing);
  captureHealth.hidden = false;
}
