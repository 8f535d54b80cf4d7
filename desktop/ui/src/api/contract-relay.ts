// A relay service on 127.0.0.1 for the API contract test, so that a care
// service and a practice fill each other's lists the way they do in use:
// a directory of published identities and one mailbox per fingerprint.
// It stands in for the external service and checks nothing the servers'
// own relay tests check (signatures, clocks); the containers it carries are
// sealed end to end by the servers.
import { createHash } from 'node:crypto';
import { createServer, type Server } from 'node:http';

interface Listing {
  name: string;
  org_type: string;
  x25519_hex: string;
  ed25519_hex: string;
}

interface Entry {
  id: string;
  sender_fingerprint: string;
  payload_hex: string;
  created_at: number;
}

function fingerprintOf(keys: Buffer): string {
  const hex = createHash('sha256').update(keys).digest('hex').toUpperCase();
  return hex.match(/.{4}/g)!.join('-');
}

export interface Relay {
  url: string;
  close(): Promise<void>;
}

export function startRelay(): Promise<Relay> {
  const directory = new Map<string, Listing>();
  const mailboxes = new Map<string, Entry[]>();
  let next = 0;
  const box = (fingerprint: string) => {
    if (!mailboxes.has(fingerprint)) mailboxes.set(fingerprint, []);
    return mailboxes.get(fingerprint)!;
  };

  const server: Server = createServer((req, res) => {
    let text = '';
    req.on('data', (d) => (text += d));
    req.on('end', () => {
      const reply = (status: number, body: unknown) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(body));
      };
      const body = text ? JSON.parse(text) : {};
      const path = req.url ?? '';
      if (req.method === 'POST' && path === '/relay/publish') {
        const fingerprint = fingerprintOf(Buffer.from(body.x25519_hex + body.ed25519_hex, 'hex'));
        directory.set(fingerprint, { name: body.name, org_type: body.org_type, x25519_hex: body.x25519_hex, ed25519_hex: body.ed25519_hex });
        return reply(201, { fingerprint });
      }
      if (req.method === 'POST' && path === '/relay/send') {
        // The container opens with the sender's two public keys.
        const sender = fingerprintOf(Buffer.from(body.payload_hex.slice(0, 128), 'hex'));
        box(body.recipient_fingerprint).push({
          id: `m-${++next}`,
          sender_fingerprint: sender,
          payload_hex: body.payload_hex,
          created_at: Math.floor(Date.now() / 1000),
        });
        return reply(200, { ok: true });
      }
      if (req.method === 'POST' && path === '/relay/fetch') return reply(200, box(body.fingerprint));
      if (req.method === 'POST' && path === '/relay/ack') {
        const acked = new Set<string>(body.ids);
        mailboxes.set(body.fingerprint, box(body.fingerprint).filter((e) => !acked.has(e.id)));
        return reply(200, { ok: true });
      }
      const lookup = /^\/relay\/directory\/(.+)$/.exec(path);
      if (req.method === 'GET' && lookup) {
        const listing = directory.get(decodeURIComponent(lookup[1]));
        return listing ? reply(200, listing) : reply(404, { error: 'nicht gefunden' });
      }
      reply(404, { error: 'unbekannter Pfad' });
    });
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      done({ url: `http://127.0.0.1:${port}`, close: () => new Promise((closed) => server.close(() => closed())) });
    });
  });
}
