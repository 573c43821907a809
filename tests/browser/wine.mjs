// The page tests against the Windows build: with HOSTLOOM_WINE_PREFIX set,
// HOSTLOOM_BINARY is hostloom.exe and runs under Wine in that (already
// booted) prefix. Its log is then hostloom-log.txt in Wine's temporary
// folder, shared by every run in the prefix.
import { execFileSync } from 'node:child_process';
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
