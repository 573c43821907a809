// Capture files the page tests build for themselves: Ethernet, IPv4, UDP
// frames in a classic pcap file.

function u32(value) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(value);
  return bytes;
}

// Ethernet, IPv4, UDP from `src` to `dst` (last octets of 10.0.0.x, or
// [a, b, c, d] for any address).
export function udpFrame(src, dst, dstPort) {
  const address = (a) => (Array.isArray(a) ? a : [10, 0, 0, a]);
  const [s, d] = [address(src), address(dst)];
  const frame = Buffer.alloc(14 + 20 + 8 + 8);
  Buffer.from([2, 0, 0, 0, d[2], d[3], 2, 0, 0, 0, s[2], s[3], 0x08, 0x00]).copy(frame, 0);
  Buffer.from([0x45, 0, 0, 36, 0, 0, 0, 0, 64, 17, 0, 0, ...s, ...d]).copy(frame, 14);
  frame.writeUInt16BE(40000, 34);
  frame.writeUInt16BE(dstPort, 36);
  frame.writeUInt16BE(16, 38);
  Buffer.from('hostloom').copy(frame, 42);
  return frame;
}

// `frames`: { seconds, frame }, seconds from the file's first frame.
export function pcap(frames) {
  const parts = [u32(0xa1b2c3d4), Buffer.from([2, 0, 4, 0]), u32(0), u32(0), u32(65535), u32(1)];
  for (const { seconds, frame } of frames) {
    parts.push(u32(1_700_000_000 + Math.floor(seconds)), u32(Math.round((seconds % 1) * 1e6)));
    parts.push(u32(frame.length), u32(frame.length), frame);
  }
  return Buffer.concat(parts);
}
