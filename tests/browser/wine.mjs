// The page tests against the Windows build: with HOSTLOOM_WINE_PREFIX set,
// HOSTLOOM_BINARY is hostloom.exe and runs under Wine in that (already
// booted) prefix. Its log is then hostloom-log.txt in Wine's temporary
// folder, shared by every run in the prefix.
import { execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import os from 'node:os';
import path from 'node:path';

export const winePrefix = process.env.HOSTLOOM_WINE_PREFIX;
const wineLauncher = '/usr/bin/wine';

// winebrowser would start the host's browser for the opener's URL; disabled,
// the opener fails and says so in the log, as when no browser is installed.
export function wineEnvironment() {
  return { WINEPREFIX: winePrefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'winebrowser.exe=d' };
}

export function wineCommand(binary) {
  return { command: wineLauncher, args: [binary] };
}

let tempDir;
// The Linux side of the folder GetTempPathW reports inside the prefix.
export function wineLogPath() {
  if (!tempDir) {
    const windowsPath = execFileSync(wineLauncher, ['cmd', '/c', 'echo %TEMP%'], {
      env: { ...process.env, ...wineEnvironment() },
      encoding: 'utf8',
    }).trim();
    if (!/^C:\\/.test(windowsPath)) throw new Error(`unexpected TEMP from Wine: ${windowsPath}`);
    tempDir = path.join(winePrefix, 'drive_c', ...windowsPath.slice(3).split('\\'));
  }
  return path.join(tempDir, 'hostloom-log.txt');
}

// Under Wine, wpcap.dll reads through the host's libpcap, whose read timeout
// does not expire on an idle Linux interface, so a switch away from an idle
// device waits for that device's next frame. While a switch is pending, a
// trickle of datagrams on the device being left keeps its reads returning:
// to its IPv4 broadcast address, to the IPv6 all-nodes group on it when it
// has no IPv4 address, or to 127.0.9.9 on a loopback.
// (Npcap on Windows honours the timeout and needs none of this.)
const capturing = new Map(); // server port -> device being captured

export function noteCapture(port, device) {
  capturing.set(String(port), device);
}

export async function whileSwitching(port, device, action) {
  if (!winePrefix) return action();
  const stop = await trickle(capturing.get(String(port)));
  try {
    return await action();
  } finally {
    stop();
    noteCapture(port, device);
  }
}

function trickleTarget(device) {
  const entries = os.networkInterfaces()[device] ?? [];
  const ipv4 = entries.find((entry) => entry.family === 'IPv4');
  if (!ipv4) return entries.length ? { family: 'udp6', address: `ff02::1%${device}` } : null;
  if (ipv4.internal) return { family: 'udp4', address: '127.0.9.9' };
  const toNumber = (text) => text.split('.').reduce((n, part) => n * 256 + Number(part), 0);
  const broadcast = (toNumber(ipv4.address) | ~toNumber(ipv4.netmask)) >>> 0;
  return { family: 'udp4', address: [24, 16, 8, 0].map((shift) => (broadcast >>> shift) & 255).join('.') };
}

async function trickle(device) {
  const target = device && trickleTarget(device);
  if (!target) return () => {};
  const socket = dgram.createSocket(target.family);
  await new Promise((resolve) => socket.bind(0, resolve));
  if (target.family === 'udp4') socket.setBroadcast(true);
  const timer = setInterval(() => socket.send('hostloom', 9, target.address, () => {}), 20);
  return () => {
    clearInterval(timer);
    socket.close();
  };
}
