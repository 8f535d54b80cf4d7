// The API client against the server it talks to. Every method's reply type is
// read from the client's own source with the TypeScript checker: no method
// may return or take an untyped value. With KERNHALLE_BIN set (the ctest
// `ui_api_contract`), the methods then run against a real care service and a
// real practice on 127.0.0.1, which exchange through the tests' relay
// program, and every reply is held to the type its method declares: each key present that the type requires, no key the type does
// not know, each value of its declared kind, down to the last list element.
// That covers the replies that routes assemble key by key as well as those
// written from records.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { createHmac, generateKeyPairSync, randomUUID, type KeyObject } from 'node:crypto';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import ts from 'typescript';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { clearToken, setServerUrl, setToken } from '../lib/session';
import { newWrite } from '../lib/writeKeys';
import * as api from './index';

const HERE = dirname(fileURLToPath(import.meta.url));
const INDEX = resolve(HERE, 'index.ts');

// ------------------------------------------------------------ the declared types

interface Method {
  name: string; // "hausbesucheApi.get"
  result: ts.Type; // what the method hands back, awaited
  params: { name: string; type: ts.Type }[];
  // The server's reply as the method declares it to the client
  // (`apiClient.get<T>`, or `list<T>` for a list of T); none for bytes.
  reply?: { type: ts.Type; list: boolean };
}

const SENDS = new Set(['apiClient.get', 'apiClient.post', 'apiClient.put', 'apiClient.delete', 'apiClient.openSession', 'list']);

function declaredReply(checker: ts.TypeChecker, declaration: ts.Node | undefined): Method['reply'] {
  let found: Method['reply'];
  const visit = (node: ts.Node) => {
    if (found) return;
    if (ts.isCallExpression(node) && node.typeArguments?.length === 1 && SENDS.has(node.expression.getText())) {
      found = { type: checker.getTypeFromTypeNode(node.typeArguments[0]), list: node.expression.getText() === 'list' };
      return;
    }
    ts.forEachChild(node, visit);
  };
  if (declaration) visit(declaration);
  return found;
}

function loadClient(): { checker: ts.TypeChecker; program: ts.Program; methods: Method[] } {
  const configPath = resolve(HERE, '../../tsconfig.json');
  const config = ts.readConfigFile(configPath, ts.sys.readFile);
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, dirname(configPath));
  const program = ts.createProgram([INDEX], parsed.options);
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(INDEX)!;
  const methods: Method[] = [];
  for (const exported of checker.getExportsOfModule(checker.getSymbolAtLocation(source)!)) {
    if (!exported.name.endsWith('Api')) continue;
    const symbol = exported.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(exported) : exported;
    const group = checker.getTypeOfSymbolAtLocation(symbol, source);
    for (const property of group.getProperties()) {
      const signatures = checker.getTypeOfSymbolAtLocation(property, source).getCallSignatures();
      if (signatures.length !== 1) throw new Error(`${exported.name}.${property.name} is not one function`);
      const signature = signatures[0];
      const returned = signature.getReturnType();
      methods.push({
        name: `${exported.name}.${property.name}`,
        result: checker.getAwaitedType(returned) ?? returned,
        params: signature.getParameters().map((p) => ({ name: p.name, type: checker.getTypeOfSymbolAtLocation(p, source) })),
        reply: declaredReply(checker, property.valueDeclaration),
      });
    }
  }
  return { checker, program, methods };
}

const client = loadClient();
const { checker } = client;

// Methods that read no JSON reply, with what they do instead.
const NO_JSON_REPLY: Record<string, string> = {
  'certificateApi.importUndVertrauen': 'a page command of the desktop program, no server route',
  'networkApi.downloadCert': 'saves bytes through the desktop program',
  'patientDocumentsApi.download': 'saves bytes through the desktop program',
  'medicationPlanApi.download': 'saves bytes through the desktop program',
  'medicationPlanApi.fetchBytes': 'hands back the bytes',
  'attachmentsApi.download': 'saves bytes through the desktop program',
  'attachmentsApi.fetchBytes': 'hands back the bytes',
  'hausbesucheApi.dokumentHerunterladen': 'saves bytes through the desktop program',
  'dataProtectionApi.export': 'saves a PDF through the desktop program (its reply is fetchExport\'s)',
};

function isLibraryType(type: ts.Type): boolean {
  const declaration = type.getSymbol()?.declarations?.[0];
  return !!declaration && client.program.isSourceFileDefaultLibrary(declaration.getSourceFile());
}

// The first place inside `type` that is any, unknown or the bare `object`.
function untypedPart(type: ts.Type, where: string, seen = new Set<ts.Type>()): string | null {
  if (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown | ts.TypeFlags.NonPrimitive)) {
    return `${where}: ${checker.typeToString(type)}`;
  }
  if (seen.has(type)) return null;
  seen.add(type);
  if (type.isUnionOrIntersection()) {
    for (const member of type.types) {
      const found = untypedPart(member, where, seen);
      if (found) return found;
    }
    return null;
  }
  if (checker.isArrayType(type)) return untypedPart(checker.getTypeArguments(type as ts.TypeReference)[0], `${where}[]`, seen);
  if (!(type.flags & ts.TypeFlags.Object) || isLibraryType(type)) return null;
  for (const info of checker.getIndexInfosOfType(type)) {
    const found = untypedPart(info.type, `${where}[key]`, seen);
    if (found) return found;
  }
  for (const property of type.getProperties()) {
    const found = untypedPart(checker.getTypeOfSymbol(property), `${where}.${property.name}`, seen);
    if (found) return found;
  }
  return null;
}

const show = (value: unknown) => (value === undefined ? 'undefined' : JSON.stringify(value)?.slice(0, 80));

// Every way in which `value` does not fit `type`; empty when it fits.
function misfits(value: unknown, type: ts.Type, path: string): string[] {
  const f = type.flags;
  const wrongKind = [`${path}: the type says ${checker.typeToString(type)}, the reply has ${show(value)}`];
  if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown | ts.TypeFlags.NonPrimitive)) return [`${path}: untyped`];
  if (type.isUnion()) {
    const tries = type.types.map((member) => misfits(value, member, path));
    if (tries.some((t) => t.length === 0)) return [];
    // A value of none of the member kinds is one fault; inside an object
    // member, the member that fits best names the faults.
    const deeper = tries.filter((t) => !t.every((m) => m.startsWith(`${path}: the type says`)));
    if (deeper.length === 0) return wrongKind;
    return deeper.reduce((a, b) => (b.length < a.length ? b : a));
  }
  if (f & ts.TypeFlags.Null) return value === null ? [] : wrongKind;
  if (f & (ts.TypeFlags.Undefined | ts.TypeFlags.Void)) return value === undefined ? [] : wrongKind;
  if (f & ts.TypeFlags.StringLiteral) return value === (type as ts.StringLiteralType).value ? [] : wrongKind;
  if (f & ts.TypeFlags.String) return typeof value === 'string' ? [] : wrongKind;
  if (f & ts.TypeFlags.NumberLiteral) return value === (type as ts.NumberLiteralType).value ? [] : wrongKind;
  if (f & ts.TypeFlags.Number) return typeof value === 'number' ? [] : wrongKind;
  if (f & ts.TypeFlags.BooleanLiteral) return value === (checker.typeToString(type) === 'true') ? [] : wrongKind;
  if (checker.isArrayType(type)) {
    if (!Array.isArray(value)) return wrongKind;
    const element = checker.getTypeArguments(type as ts.TypeReference)[0];
    return value.flatMap((item, i) => misfits(item, element, `${path}[${i}]`));
  }
  if (f & ts.TypeFlags.Object) {
    if (type.getSymbol()?.name === 'Uint8Array') return value instanceof Uint8Array ? [] : wrongKind;
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return wrongKind;
    const record = value as Record<string, unknown>;
    const found: string[] = [];
    const known = new Set<string>();
    for (const property of type.getProperties()) {
      known.add(property.name);
      if (!(property.name in record)) {
        if (!(property.flags & ts.SymbolFlags.Optional)) found.push(`${path}.${property.name}: missing`);
        continue;
      }
      found.push(...misfits(record[property.name], checker.getTypeOfSymbol(property), `${path}.${property.name}`));
    }
    const index = checker.getIndexInfosOfType(type).find((i) => i.keyType.flags & ts.TypeFlags.String);
    for (const key of Object.keys(record)) {
      if (known.has(key)) continue;
      if (index) found.push(...misfits(record[key], index.type, `${path}.${key}`));
      else found.push(`${path}.${key}: not in the type (${show(record[key])})`);
    }
    return found;
  }
  return [`${path}: no rule for ${checker.typeToString(type)}`];
}

describe('the API client is typed', () => {
  it('every method declares its reply and its parameters without any, unknown or object', () => {
    const untyped = client.methods.flatMap((m) => {
      const parts = [
        untypedPart(m.result, `${m.name} result`),
        m.reply ? untypedPart(m.reply.type, `${m.name} reply`) : null,
        ...m.params.map((p) => untypedPart(p.type, `${m.name}(${p.name})`)),
      ];
      return parts.filter((p): p is string => p !== null);
    });
    expect(untyped).toEqual([]);
    expect(client.methods.length).toBeGreaterThanOrEqual(118);
    console.log(`${client.methods.length} methods of ${new Set(client.methods.map((m) => m.name.split('.')[0])).size} API groups typed`);
  });

  it('every method that reads a JSON reply names its type where it sends the request', () => {
    const withoutReply = client.methods.filter((m) => !m.reply).map((m) => m.name);
    expect(withoutReply.sort()).toEqual(Object.keys(NO_JSON_REPLY).sort());
  });

  it('finds the untyped part where there is one', () => {
    const source = client.program.getSourceFile(INDEX)!;
    const exported = checker.getExportsOfModule(checker.getSymbolAtLocation(source)!).find((s) => s.name === 'errorText')!;
    const [error] = checker.getTypeOfSymbolAtLocation(checker.getAliasedSymbol(exported), source).getCallSignatures()[0].getParameters();
    expect(untypedPart(checker.getTypeOfSymbolAtLocation(error, source), 'errorText(error)')).toBe('errorText(error): unknown');
  });

  it('holds a reply to its type: missing, extra and mistyped keys are each found', () => {
    const reply = client.methods.find((m) => m.name === 'hausbesucheApi.dokumente')!.result;
    const good = { id: 'd', file_name: 'a.pdf', mime_type: 'application/pdf', size_bytes: 4, notiz: null, uploaded_by: 'x', uploaded_at: 't' };
    expect(misfits([good], reply, 'r')).toEqual([]);
    const { notiz: _dropped, ...withoutNotiz } = good;
    void _dropped;
    expect(misfits([withoutNotiz], reply, 'r')).toEqual(['r[0].notiz: missing']);
    expect(misfits([{ ...good, extra: 1 }], reply, 'r')).toEqual(['r[0].extra: not in the type (1)']);
    expect(misfits([{ ...good, size_bytes: '4' }], reply, 'r')).toHaveLength(1);
    expect(misfits([{ ...good, notiz: 3 }], reply, 'r')).toHaveLength(1);
  });
});

// ------------------------------------------------------------ the real servers

const BIN = process.env.KERNHALLE_BIN;
// How long a program this test starts may take to come up: the browser
// tests' START_LIMIT_MS (e2e/support.mjs), which the build hands over.
const START_LIMIT_MS = Number(process.env.VELTRANO_START_LIMIT_MS);

interface Server {
  base: string;
  child: ChildProcess;
  token: string;
  recovery: string;
}

function freePort(): Promise<number> {
  return new Promise((done) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address() as { port: number };
      s.close(() => done(port));
    });
  });
}

const portOpen = (port: number) =>
  new Promise<boolean>((done) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const ADMIN = { email: 'chefin@pflege-nord.de', password: 'sehr-geheim-1' };
const PDF = { name: 'befund.pdf', bytes: new TextEncoder().encode('%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n') };

const servers: Server[] = [];
let workDir = '';
let relay: { url: string; caFile: string; child: ChildProcess } | null = null;

// The tests' relay service (build/bin/test_relay_server, beside kernhalle),
// which checks the servers' signatures as a relay must.
function startRelay(folder: string): Promise<NonNullable<typeof relay>> {
  const bin = process.env.TEST_RELAY_BIN || join(dirname(BIN!), 'test_relay_server');
  const child = spawn(bin, [folder], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((done, fail) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error('test relay did not start'));
    }, START_LIMIT_MS);
    child.once('error', (e) => fail(new Error(`${bin}: ${e.message}`)));
    child.once('exit', (code) => fail(new Error(`test relay ended (${code})`)));
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer);
      const { url, ca_file: caFile } = JSON.parse(line) as { url: string; ca_file: string };
      done({ url, caFile, child });
    });
  });
}

async function startServer(orgType: 'service_provider' | 'praxis', name: string): Promise<Server> {
  const port = await freePort();
  const dataDir = join(workDir, `${orgType}-${port}`);
  mkdirSync(dataDir);
  // Plain HTTP: the client runs here in Node, which would refuse the
  // self-signed certificate, and what is checked is the shape of the replies.
  const child = spawn(BIN!, [], {
    env: {
      ...process.env,
      ORG_ADDR: `127.0.0.1:${port}`,
      ORG_DATA_DIR: dataDir,
      ORG_RELAY_URL: relay!.url,
      ORG_TEST_EXTRA_CA_FILE: relay!.caFile,
      ORG_TLS: '0',
      ORG_LAN_PROBE_ADDR: '127.0.0.1',
      TZ: 'Europe/Berlin',
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const end = Date.now() + START_LIMIT_MS;
  while (!(await portOpen(port))) {
    if (child.exitCode !== null) throw new Error('kernhalle ended at start');
    if (Date.now() > end) throw new Error('kernhalle did not listen');
    await sleep(50);
  }
  const server: Server = { base: `http://127.0.0.1:${port}/api`, child, token: '', recovery: '' };
  servers.push(server);
  actAs(server);
  await call('statusApi.status', api.statusApi.status());
  const setup = await call(
    'authApi.setup',
    api.authApi.setup({ org_name: name, org_type: orgType, admin_email: ADMIN.email, admin_name: 'Chefin', admin_password: ADMIN.password }, w()),
  );
  server.token = setup.token;
  server.recovery = setup.recovery_code;
  actAs(server);
  return server;
}

function actAs(server: Server) {
  setServerUrl(server.base);
  if (server.token) setToken(server.token);
  else clearToken();
}

// The JSON body of the last answer the page's fetch received.
let lastReply: unknown;
const pageFetch = globalThis.fetch;
// An upload's body is a Blob of the page's (here jsdom's), which Node's fetch
// does not know: it goes as the text it holds, as a browser sends it.
const blobText = (blob: Blob) =>
  new Promise<string>((resolve) => Object.assign(new FileReader(), { onload: (e: ProgressEvent<FileReader>) => resolve(e.target!.result as string) }).readAsText(blob));
async function observingFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  if (init?.body instanceof Blob) init = { ...init, body: await blobText(init.body) };
  const response = await pageFetch(input, init);
  if (response.ok && response.headers.get('content-type')?.includes('json')) {
    lastReply = JSON.parse(await response.clone().text());
  }
  return response;
}

// Which methods ran, and which gave a reply with something in it to check.
const checked = new Map<string, { calls: number; filled: number }>();
const misfitsFound: string[] = [];

const isEmpty = (value: unknown) => value === null || value === undefined || (Array.isArray(value) && value.length === 0);

// Runs one client method's call and holds its result to the method's type.
async function call<T>(name: string, pending: Promise<T>): Promise<T> {
  const method = client.methods.find((m) => m.name === name);
  if (!method) throw new Error(`no method ${name}`);
  lastReply = undefined;
  const value = await pending.catch((e: unknown) => {
    throw new Error(`${name}: ${e instanceof api.ApiError ? `${e.status} ${show(e.body)}` : String(e)}`);
  });
  misfitsFound.push(...misfits(value, method.result, name));
  if (method.reply) {
    if (lastReply === undefined) throw new Error(`${name}: no JSON reply seen`);
    const raw = lastReply;
    misfitsFound.push(
      ...(method.reply.list
        ? Array.isArray(raw)
          ? raw.flatMap((item, i) => misfits(item, method.reply!.type, `${name} reply[${i}]`))
          : [`${name} reply: not a list, ${show(raw)}`]
        : misfits(raw, method.reply.type, `${name} reply`)),
    );
  }
  const entry = checked.get(name) ?? { calls: 0, filled: 0 };
  entry.calls++;
  if (!isEmpty(value)) entry.filled++;
  checked.set(name, entry);
  return value;
}

// Each write a key of its own: none is sent again here.
const w = newWrite;

// A call the page never makes, to arrange what only a practice writes.
async function direct(server: Server, method: string, path: string, body: object): Promise<void> {
  const reply = await fetch(server.base + path, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + server.token },
    body: JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
}

// Relay passes on both sides until `done` holds (at most about 20 s).
async function exchangeUntil(what: string, done: () => Promise<boolean>): Promise<void> {
  for (let i = 0; i < 40; i++) {
    for (const server of servers) {
      actAs(server);
      await call('relayApi.syncNow', api.relayApi.syncNow(w()));
    }
    if (await done()) return;
    await sleep(500);
  }
  throw new Error(`never arrived: ${what}`);
}

function totp(secretBase32: string, at = Date.now()): string {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of secretBase32.replace(/=+$/, '')) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const key = Buffer.from(bits.match(/.{8}/g)!.map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30000)));
  const mac = createHmac('sha1', key).update(counter).digest();
  const offset = mac[mac.length - 1] & 0xf;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

function randomIdentity() {
  const raw = (key: KeyObject) => key.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
  return { x25519_hex: raw(generateKeyPairSync('x25519').publicKey), ed25519_hex: raw(generateKeyPairSync('ed25519').publicKey) };
}

// Methods that give no reply to check: those that save bytes through the
// desktop program, and the certificate import, a page command.
const NOT_RUN = Object.keys(NO_JSON_REPLY).filter((n) => !n.endsWith('.fetchBytes'));

describe.skipIf(!BIN)('the API client against a care service and a practice', () => {
  let care: Server;
  let praxis: Server;

  beforeAll(async () => {
    if (!(START_LIMIT_MS > 0)) throw new Error('VELTRANO_START_LIMIT_MS is not set');
    const base = process.env.VELTRANO_TEST_TMP || tmpdir();
    mkdirSync(base, { recursive: true });
    workDir = mkdtempSync(join(base, 'api-contract-'));
    globalThis.fetch = observingFetch;
    relay = await startRelay(join(workDir, 'relay'));
    care = await startServer('service_provider', 'Pflegedienst Nord');
    praxis = await startServer('praxis', 'Praxis Sommerfeld');
  }, 3 * START_LIMIT_MS);

  afterAll(async () => {
    globalThis.fetch = pageFetch;
    await Promise.all(
      servers.map(
        (s) =>
          new Promise<void>((done) => {
            if (s.child.exitCode !== null) return done();
            s.child.once('exit', () => done());
            s.child.kill('SIGTERM');
          }),
      ),
    );
    relay?.child.kill('SIGTERM');
    if (workDir) rmSync(workDir, { recursive: true, force: true });
  });

  it('accounts, two-factor codes and the session', async () => {
    actAs(care);
    await call('statusApi.status', api.statusApi.status());
    await call('authApi.me', api.authApi.me());
    await call('mfaApi.status', api.mfaApi.status());
    const mfa = await call('mfaApi.setup', api.mfaApi.setup(w()));
    await call('mfaApi.enable', api.mfaApi.enable(totp(mfa.secret_base32), w()));
    await call('authApi.logout', api.authApi.logout(w()));
    await call('authApi.login', api.authApi.login(ADMIN.email, ADMIN.password));
    // A code counts once; the next step's code is still in the accepted window.
    const login = await call('authApi.login', api.authApi.login(ADMIN.email, ADMIN.password, totp(mfa.secret_base32, Date.now() + 30_000)));
    if ('token' in login) care.token = login.token;
    actAs(care);
    await call('mfaApi.disable', api.mfaApi.disable(ADMIN.password, w()));
    const recovered = await call('authApi.recover', api.authApi.recover(care.recovery));
    // The recovery session gives the administrator her password anew (which
    // ends her session) and switches her codes off; she logs in again.
    care.token = recovered.token;
    actAs(care);
    await call('authApi.setUserPassword', api.authApi.setUserPassword(ADMIN.email, ADMIN.password, w()));
    await call('authApi.disableUserMfa', api.authApi.disableUserMfa(ADMIN.email, w()));
    const again = await call('authApi.login', api.authApi.login(ADMIN.email, ADMIN.password));
    if ('token' in again) care.token = again.token;
    actAs(care);

    await call('authApi.addUser', api.authApi.addUser('mia@pflege-nord.de', 'Mia Kurz', 'user', 'start-passwort-1', w()));
    await call('authApi.listUsers', api.authApi.listUsers());
    await call('authApi.setUserActive', api.authApi.setUserActive('mia@pflege-nord.de', false, w()));
    await call('networkApi.info', api.networkApi.info());
    await call('relayApi.status', api.relayApi.status());
    await call('relaySettingsApi.get', api.relaySettingsApi.get());
    await call('relaySettingsApi.set', api.relaySettingsApi.set(relay!.url, w()));
    await call('backupApi.status', api.backupApi.status());
    await call('backupApi.now', api.backupApi.now(w()));
  }, 60_000);

  it('partners, patients, orders and care records, exchanged through the relay', async () => {
    actAs(praxis);
    const praxisIdentity = await call('identityApi.get', api.identityApi.get());
    actAs(care);
    const careIdentity = await call('identityApi.get', api.identityApi.get());
    await exchangeUntil('both identities in the directory', async () => true);

    actAs(care);
    const partner = await call('partnersApi.lookupByFingerprint', api.partnersApi.lookupByFingerprint(praxisIdentity.fingerprint, w()));
    await call('partnersApi.add', api.partnersApi.add({ name: 'Praxis Ohne Relay', org_type: 'praxis', ...randomIdentity() }, w()));
    await call('partnersApi.setContact', api.partnersApi.setContact(partner.id, { contact_name: 'Dr. Sommerfeld', contact_info: null }, w()));
    await call('partnersApi.assign', api.partnersApi.assign(partner.id, ADMIN.email, w()));
    await call('partnersApi.listAssignments', api.partnersApi.listAssignments(partner.id));
    await call('authApi.myAssignments', api.authApi.myAssignments());
    await call('partnersApi.list', api.partnersApi.list());
    actAs(praxis);
    const careAtPraxis = await call('partnersApi.lookupByFingerprint', api.partnersApi.lookupByFingerprint(careIdentity.fingerprint, w()));
    await direct(praxis, 'PUT', '/deadline-settings', { annahmeschluss_tage_vorher: 5, vorwarnung_tage_vorher: 10, notfall_ausnahme_erlaubt: true });
    await direct(praxis, 'PUT', '/annahmezeiten-regel', { hinweise: { prescription: 'Mo–Fr bis 12 Uhr' } });
    await direct(praxis, 'PUT', `/partners/${careAtPraxis.id}/request-limit`, { max_open_requests: 5 });
    await call('requestLimitsApi.list', api.requestLimitsApi.list());

    actAs(care);
    const wg = await call('wgApi.upsert', api.wgApi.upsert({ name: 'WG Lindenhof', strasse: 'Lindenweg 3', plz: '20095', ort: 'Hamburg' }, w()));
    await call('wgApi.list', api.wgApi.list());
    const key = ['Erna', 'Sommer', '1941-03-02'] as const;
    const patient = await call(
      'patientsApi.upsert',
      api.patientsApi.upsert({ wg_id: wg.id, first_name: key[0], last_name: key[1], dob: key[2], assigned_partner_id: partner.id, aufnahme_notiz: 'Pflegegrad 3' }, w()),
    );
    await call('patientsApi.upsert', api.patientsApi.upsert({ first_name: 'Karl', last_name: 'Winter', dob: '1938-11-20' }, w()));
    await call('patientsApi.setFavorite', api.patientsApi.setFavorite(patient.id, true, w()));
    await call('patientsApi.listInWg', api.patientsApi.listInWg(wg.id));
    await call('patientsApi.listWithoutWg', api.patientsApi.listWithoutWg());
    await call('patientsApi.listAll', api.patientsApi.listAll());
    await call('patientsApi.listAll', api.patientsApi.listAll(partner.id));
    await call('patientDocumentsApi.upload', api.patientDocumentsApi.upload(patient.id, 'arztbrief', PDF, 'vom Hausarzt', w()));
    await call('patientDocumentsApi.list', api.patientDocumentsApi.list(patient.id));

    const responsible = [...key, ADMIN.email, null] as const;
    await call('responsibilityApi.get', api.responsibilityApi.get(...key));
    await call('responsibilityApi.set', api.responsibilityApi.set(...responsible, w()));
    await call('responsibilityApi.get', api.responsibilityApi.get(...key));
    await call('responsibilityApi.listAll', api.responsibilityApi.listAll());

    // The practice writes medications and a plan for its copy of the patient.
    let praxisPatientId = '';
    await exchangeUntil('the patient at the practice', async () => {
      actAs(praxis);
      const found = (await call('patientsApi.listAll', api.patientsApi.listAll())).find((p) => p.remote_ref === patient.remote_ref);
      praxisPatientId = found?.id ?? '';
      return !!found;
    });
    await direct(praxis, 'POST', `/patients/${praxisPatientId}/medications`, { name: 'Ibuprofen', wirkstoff: 'Ibuprofen', staerke: '400 mg', dosierung: '1-0-1' });
    await direct(praxis, 'POST', `/patients/${praxisPatientId}/medication-plan`, { file_name: 'plan.pdf', file_hex: Buffer.from(PDF.bytes).toString('hex') });
    await exchangeUntil('medication, plan and the practice\'s rules at the care service', async () => {
      actAs(care);
      const medications = await call('medicationsApi.list', api.medicationsApi.list(patient.id));
      const plans = await call('medicationPlanApi.listVersions', api.medicationPlanApi.listVersions(patient.id));
      const deadlines = await call('deadlineApi.listPartnerSettings', api.deadlineApi.listPartnerSettings());
      const hours = await call('annahmezeitenApi.list', api.annahmezeitenApi.list());
      return medications.length > 0 && plans.length > 0 && deadlines.length > 0 && hours.length > 0;
    });
    actAs(care);
    const plans = await call('medicationPlanApi.listVersions', api.medicationPlanApi.listVersions(patient.id));
    await call('medicationPlanApi.fetchBytes', api.medicationPlanApi.fetchBytes(patient.id, plans[0].id));
    await call('medicationsApi.suggest', api.medicationsApi.suggest('ibu'));

    const catalog = await call('catalogApi.list', api.catalogApi.list());
    const added = await call('catalogApi.add', api.catalogApi.add({ kategorie: 'verbandmittel', name: 'Saugkompresse', varianten: '["10x10 cm"]' }, w()));
    const itemId = catalog[0]?.id ?? added.id;
    await call('favoritesApi.add', api.favoritesApi.add(itemId, w()));
    await call('favoritesApi.list', api.favoritesApi.list());
    const batch = randomUUID();
    const order = {
      partner_id: partner.id,
      direction: 'outgoing',
      patient_first_name: key[0],
      patient_last_name: key[1],
      patient_dob: key[2],
    };
    const created = await call(
      'requestsApi.create',
      api.requestsApi.create({
        ...order,
        request_type: 'dressing_materials',
        urgency: 'urgent',
        quantity: 2,
        catalog_item_id: itemId,
        gewaehlte_variante: '10x10 cm',
        batch_id: batch,
        transport_rueckfahrt: true,
      }, w()),
    );
    const second = await call('requestsApi.create', api.requestsApi.create({ ...order, request_type: 'prescription', description: 'Folgerezept' }, w()));
    await call('batchNoteApi.set', api.batchNoteApi.set(batch, 'Bitte bis Freitag', w()));
    await call('batchNoteApi.get', api.batchNoteApi.get(batch));
    await call('attachmentsApi.upload', api.attachmentsApi.upload(created.id, PDF, w()));
    const attachments = await call('attachmentsApi.list', api.attachmentsApi.list(created.id));
    await call('attachmentsApi.fetchBytes', api.attachmentsApi.fetchBytes(created.id, attachments[0].id));
    await call('requestsApi.list', api.requestsApi.list());
    await call('requestsApi.list', api.requestsApi.list({ direction: 'outgoing', status: 'received' }));
    const sent = await call('requestsApi.get', api.requestsApi.get(created.id));

    // The practice asks back on the order; its status change comes back.
    let incomingId = '';
    await exchangeUntil('the order at the practice', async () => {
      actAs(praxis);
      const found = (await call('requestsApi.list', api.requestsApi.list({ direction: 'incoming' }))).find((r) => r.remote_ref === sent.remote_ref);
      incomingId = found?.id ?? '';
      return !!found;
    });
    actAs(praxis);
    await call('requestsApi.updateStatus', api.requestsApi.updateStatus(incomingId, { status: 'info_requested', comment: 'Welche Größe?' }, w()));
    await call('requestsApi.history', api.requestsApi.history(incomingId));
    await exchangeUntil('the question back at the care service', async () => {
      actAs(care);
      return (await call('requestsApi.get', api.requestsApi.get(created.id))).status === 'info_requested';
    });

    actAs(care);
    await call('requestsApi.history', api.requestsApi.history(created.id));
    await call('requestsApi.confirmReceived', api.requestsApi.confirmReceived(second.id, w()));
    await call('catalogApi.praxisfavoriten', api.catalogApi.praxisfavoriten());
    await call('catalogApi.fuerPatient', api.catalogApi.fuerPatient(...key));
    await call('catalogApi.zuletzt', api.catalogApi.zuletzt());
    await call('recentlyOrderedApi.kuerzlichBestellt', api.recentlyOrderedApi.kuerzlichBestellt(...key, itemId));
    await call('searchApi.search', api.searchApi.search('sommer'));
    await call('statsApi.period', api.statsApi.period('2000-01-01T00:00:00Z', '2100-01-01T00:00:00Z'));
    await call('dataProtectionApi.list', api.dataProtectionApi.list());
    await call('patientHistoryApi.get', api.patientHistoryApi.get(...key));
    await call('archiveApi.getSettings', api.archiveApi.getSettings());
    await call('archiveApi.setSettings', api.archiveApi.setSettings(0, w()));
    await call('archiveApi.now', api.archiveApi.now(w()));
    await call('archiveApi.list', api.archiveApi.list({ limit: 1 }));
    await call('auditApi.list', api.auditApi.list());
    await call('auditApi.list', api.auditApi.list(5, created.id));

    const draft = await call('draftsApi.upsert', api.draftsApi.upsert({ partner_id: partner.id, content_json: JSON.stringify({ patients: [] }) }, w()));
    await call('draftsApi.upsert', api.draftsApi.upsert({ id: draft.id, partner_id: partner.id, content_json: '{}' }, w()));
    await call('draftsApi.list', api.draftsApi.list());
    const automation = await call(
      'automationsApi.create',
      api.automationsApi.create({
        patient_first_name: key[0],
        patient_last_name: key[1],
        patient_dob: key[2],
        partner_id: partner.id,
        name: 'Verband monatlich',
        items_json: JSON.stringify([{ art: 'dressing_materials', beschreibung: 'Saugkompresse', menge: '2' }]),
        intervall_tage: 30,
        sicherheitsmodus: 'freigabe_erforderlich',
      }, w()),
    );
    await call('automationsApi.setStatus', api.automationsApi.setStatus(automation.id, 'pausiert', w()));
    await call('automationsApi.list', api.automationsApi.list());

    const visit = await call(
      'hausbesucheApi.erstellen',
      api.hausbesucheApi.erstellen({
        partner_id: partner.id,
        patient_first_name: key[0],
        patient_last_name: key[1],
        patient_dob: key[2],
        grund: 'verschlechterung',
        prioritaet: 'bald',
        zeitraum_typ: 'diese_woche',
        hinweise: 'Klingel defekt',
      }, w()),
    );
    await call('hausbesucheApi.terminVorschlagen', api.hausbesucheApi.terminVorschlagen(visit.id, '2030-05-06T08:00:00.000Z', 'passt', w()));
    await call('hausbesucheApi.bestaetigen', api.hausbesucheApi.bestaetigen(visit.id, undefined, w()));
    await call('hausbesucheApi.dokumentHochladen', api.hausbesucheApi.dokumentHochladen(visit.id, PDF, 'Wunde', w()));
    await call('hausbesucheApi.dokumente', api.hausbesucheApi.dokumente(visit.id));
    await call('hausbesucheApi.abschliessen', api.hausbesucheApi.abschliessen(visit.id, w()));
    await call('hausbesucheApi.ablehnen', api.hausbesucheApi.ablehnen(visit.id, 'doppelt', w()));
    await call('hausbesucheApi.stornieren', api.hausbesucheApi.stornieren(visit.id, w()));
    await call('hausbesucheApi.get', api.hausbesucheApi.get(visit.id));
    await call('hausbesucheApi.list', api.hausbesucheApi.list());
    await call('hausbesucheApi.list', api.hausbesucheApi.list(partner.id));

    const start = '2030-05-07T09:00:00.000Z';
    const ende = '2030-05-07T10:00:00.000Z';
    const shared = await call(
      'kalenderApi.erstellen',
      api.kalenderApi.erstellen({ partner_id: partner.id, titel: 'Visite', kategorie: 'hausbesuch', farbe: '#2563eb', start, ende, patient_first_name: key[0], patient_last_name: key[1], patient_dob: key[2] }, w()),
    );
    const own = await call(
      'kalenderApi.erstellen',
      api.kalenderApi.erstellen({ titel: 'Teamrunde', kategorie: 'besprechung', farbe: '#0d9488', ganztaegig: false, start, ende, wiederholung_typ: 'keine' }, w()),
    );
    await call('kalenderApi.bearbeiten', api.kalenderApi.bearbeiten(shared.id, { titel: 'Visite Sommer', kategorie: 'hausbesuch', farbe: '#2563eb', ort: 'WG Lindenhof' }, w()));
    await call('kalenderApi.vorschlagen', api.kalenderApi.vorschlagen(shared.id, '2030-05-08T09:00:00.000Z', '2030-05-08T10:00:00.000Z', w()));
    await call('kalenderApi.bestaetigen', api.kalenderApi.bestaetigen(shared.id, w()));
    await call('kalenderApi.ablehnen', api.kalenderApi.ablehnen(shared.id, 'verhindert', w()));
    await call('kalenderApi.stornieren', api.kalenderApi.stornieren(shared.id, w()));
    await call('kalenderApi.get', api.kalenderApi.get(shared.id));
    await call('kalenderApi.list', api.kalenderApi.list('2030-05-01T00:00:00.000Z', '2030-06-01T00:00:00.000Z'));
    await call('kalenderApi.loeschen', api.kalenderApi.loeschen(own.id, w()));

    const thread = await call(
      'kommunikationApi.allgemeinenThreadStarten',
      api.kommunikationApi.allgemeinenThreadStarten(partner.id, 'Urlaub', 'Wir sind ab Montag zu.', w()),
    );
    await call('kommunikationApi.senden', api.kommunikationApi.senden(thread.id, 'Danke!', w()));
    await call(
      'kommunikationApi.threadFuerVorgang',
      api.kommunikationApi.threadFuerVorgang({
        partner_id: partner.id,
        vorgang_typ: 'hausbesuch',
        titel: 'Hausbesuch Sommer',
        vorgang_id: visit.id,
        vorgang_remote_ref: visit.remote_ref,
        patient_first_name: key[0],
        patient_last_name: key[1],
        patient_dob: key[2],
      }, w()),
    );
    await call('kommunikationApi.list', api.kommunikationApi.list());
    await call('kommunikationApi.list', api.kommunikationApi.list(partner.id));
    await call('kommunikationApi.get', api.kommunikationApi.get(thread.id));
    await call('dataProtectionApi.fetchExport', api.dataProtectionApi.fetchExport(...key));
    // The whole export as the settings screen runs it, saved through the
    // desktop program's page bridge; the PDF read back with pdftotext.
    const saved: { name?: string; path?: string; base64?: string } = {};
    window.hegewarteShell = {
      call: async (name: string, args?: object) => {
        const a = (args ?? {}) as { default_name?: string; path?: string; data_base64?: string };
        if (name === 'dialog_save') return (saved.name = a.default_name) && join(workDir, a.default_name!);
        if (name === 'write_file') return void Object.assign(saved, { path: a.path, base64: a.data_base64 });
        throw new Error(`unexpected shell call ${name}`);
      },
    };
    try {
      expect(await api.dataProtectionApi.export(...key)).toBe(true);
    } finally {
      delete window.hegewarteShell;
    }
    expect(saved.name).toBe('export-Sommer-Erna-1941-03-02.pdf');
    const pdf = join(workDir, 'export.pdf');
    writeFileSync(pdf, Buffer.from(saved.base64!, 'base64'));
    // Read while the test's event loop goes on: held up longer than the
    // server keeps an idle connection open (5 s, which a busy machine's PDF
    // writer and reader can take together), the client would send the next
    // call into the connection the server has closed meanwhile, and Node's
    // fetch, unlike a browser, does not send it again: "0 null".
    const exported = (await promisify(execFile)('pdftotext', [pdf, '-'], { encoding: 'utf8' })).stdout.replace(/\s+/g, ' ');
    for (const part of ['Patient: Erna Sommer, geboren am 2.3.1941', 'Verband monatlich', 'Saugkompresse (2)', 'Hausbesuche', 'Nachrichten: Hausbesuch Sommer']) {
      expect(exported).toContain(part);
    }

    await call('dataProtectionApi.erase', api.dataProtectionApi.erase('Karl', 'Winter', '1938-11-20', w()));
    await call('favoritesApi.remove', api.favoritesApi.remove(itemId, w()));
    await call('partnersApi.unassign', api.partnersApi.unassign(partner.id, ADMIN.email, w()));
    await call('draftsApi.remove', api.draftsApi.remove(draft.id, w()));
    await call('automationsApi.remove', api.automationsApi.remove(automation.id, w()));
    await call('requestsApi.remove', api.requestsApi.remove(created.id, w()));
    await call('patientsApi.remove', api.patientsApi.remove(patient.id, w()));
    await call('wgApi.remove', api.wgApi.remove(wg.id, w()));
  }, 240_000);

  it('every reply fits its declared type, and every method was run with a reply that has something in it', () => {
    expect(misfitsFound).toEqual([]);
    const names = client.methods.map((m) => m.name);
    expect(names.filter((n) => !checked.has(n) && !NOT_RUN.includes(n))).toEqual([]);
    expect(names.filter((n) => checked.get(n)?.filled === 0)).toEqual([]);
    console.log(`${checked.size} methods checked against real replies; ${NOT_RUN.length} give no reply to check`);
  });
});
