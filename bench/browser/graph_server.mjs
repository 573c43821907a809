// A stand-in for the server's page-facing routes, for page benchmarks that
// need graphs far larger than loopback traffic can build in reasonable time:
// "/" serves a given page, "/interfaces", "/set-interface" and "/graph"
// answer as the real routes do, and "/ws" sends the snapshot first and then
// whatever delta the bench pushes. Only what the page itself uses is here.
import crypto from 'node:crypto';
import http from 'node:http';

// Every message of the server ends with a line feed.
const encode = (value) => `${JSON.stringify(value)}\n`;

function textFrame(text) {
  const payload = Buffer.from(text, 'utf8');
  let header;
  if (payload.length < 126) {
    header = Buffer.from([0x81, payload.length]);
  } else if (payload.length < 65536) {
    header = Buffer.alloc(4);
    header[0] = 0x81;
    header[1] = 126;
    header.writeUInt16BE(payload.length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x81;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  return Buffer.concat([header, payload]);
}

const sourceAddress = (i) => `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${(i & 255) + 1}`;

// `sources` hosts each talking to one server on `ports` ports, the shape a
// busy network's capture takes: one hub, many spokes, several services each.
export function spokeGraph(sources, ports) {
  const hub = { id: 'node-1-192.0.2.1', name: '192.0.2.1', mac: '00:00:5e:00:53:01' };
  const nodes = [hub];
  const edges = [];
  for (let i = 0; i < sources; i++) {
    const name = sourceAddress(i);
    const node = { id: `node-${i + 2}-${name}`, name, mac: '' };
    nodes.push(node);
    for (let p = 0; p < ports; p++) {
      const count = 1 + ((i * 7 + p * 13) % 997);
      const dstPort = 1000 + p;
      edges.push({ source: node.id, target: hub.id, label: `UDP:${dstPort} (${count})`, protocol: 'UDP', dstPort, count });
    }
  }
  return { nodes, edges };
}

// Starts the stand-in on a loopback port. `pages` maps a path to page bytes;
// `stats`, when given, is a function answering GET /stats; `library`, when
// given, is served for a page that loads the chart library from its own
// origin.
export async function startGraphServer({ pages, graph, stats, library }) {
  let snapshot = encode(graph);
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    if (pages[pathname]) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(pages[pathname]);
    } else if (library && /\/echarts[^/]*\.js$/.test(pathname)) {
      res.writeHead(200, { 'Content-Type': 'application/javascript; charset=utf-8' });
      res.end(library);
    } else if (pathname === '/interfaces') {
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(encode(['lo']));
    } else if (pathname === '/set-interface') {
      req.resume();
      req.on('end', () => res.end('Interface set\n'));
    } else if (pathname === '/graph') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(snapshot);
    } else if (pathname === '/stats' && stats) {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      res.end(encode(stats()));
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('404 page not found\n');
    }
  });
  server.on('upgrade', (req, socket) => {
    const accept = crypto
      .createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    sockets.add(socket);
    socket.write(textFrame(snapshot));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    // Sends one delta to every page connected now.
    broadcast(delta) {
      const frame = textFrame(encode({ addNodes: null, updateEdges: null, removeNodeIDs: null, removeEdgeKeys: null, ...delta }));
      for (const socket of sockets) socket.write(frame);
    },
    setGraph(next) {
      snapshot = encode(next);
    },
    close() {
      for (const socket of sockets) socket.destroy();
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      return closed;
    },
  };
}
