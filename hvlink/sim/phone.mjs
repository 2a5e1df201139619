// Our own phone: the far side of every link test. It speaks the whole phone side of the
// link (identity file, handshake, admission by stored key, account or pairing code, requests,
// uploads and camera messages) over TCP, and a set of hostile modes that break the protocol
// on purpose. Only node:crypto and node:net (and node:fs for its own files).
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';

const protocolFile = new URL('../protocol.json', import.meta.url);
export const protocol = JSON.parse(fs.readFileSync(protocolFile, 'utf8'));

const JSON_KIND = 1;
const CHUNK_KIND = 2;

// ---- encodings

// Compact JSON with keys in ascending order at every depth.
export function jsonData(value) {
  const sort = (v) => {
    if (Array.isArray(v)) return v.map(sort);
    if (v && typeof v === 'object') {
      const out = {};
      for (const k of Object.keys(v).sort()) out[k] = sort(v[k]);
      return out;
    }
    return v;
  };
  return JSON.stringify(sort(value));
}

export const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// Strict standard Base64: only text that is exactly what encoding its bytes gives.
export function unb64(text) {
  if (typeof text !== 'string') return null;
  const bytes = Buffer.from(text, 'base64');
  return bytes.toString('base64') === text ? bytes : null;
}

export function unb64url(text) {
  let s = text.replace(/-/g, '+').replace(/_/g, '/');
  while (s.length % 4) s += '=';
  return unb64(s);
}

const b64url = (bytes, pad) => {
  const s = Buffer.from(bytes).toString('base64url');
  return pad ? s + '='.repeat((4 - (s.length % 4)) % 4) : s;
};

const sha256 = (...parts) => crypto.createHash('sha256').update(Buffer.concat(parts)).digest();
const u32be = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
};

export function nonceFor(counter) {
  const n = Buffer.alloc(12);
  n.writeBigUInt64BE(BigInt(counter), 4);
  return n;
}

export function pairingCode(transcript) {
  const h = sha256(Buffer.from(protocol.labels.code, 'ascii'), transcript);
  return String(h.readUInt32BE(0) % 1000000).padStart(6, '0');
}

// ---- keys

const X25519_SPKI = Buffer.from('302a300506032b656e032100', 'hex');
const ED25519_PKCS8 = Buffer.from('302e020100300506032b657004220420', 'hex');
const ED25519_SPKI = Buffer.from('302a300506032b6570032100', 'hex');

function x25519Raw(publicKey) {
  return publicKey.export({ format: 'der', type: 'spki' }).subarray(X25519_SPKI.length);
}

function x25519Public(raw) {
  return crypto.createPublicKey({ key: Buffer.concat([X25519_SPKI, raw]), format: 'der', type: 'spki' });
}

// A P-256 identity from its raw 32-byte scalar.
function p256FromScalar(d) {
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.setPrivateKey(d);
  const point = ecdh.getPublicKey(); // 04 || X || Y
  const jwk = {
    kty: 'EC',
    crv: 'P-256',
    d: d.toString('base64url'),
    x: point.subarray(1, 33).toString('base64url'),
    y: point.subarray(33, 65).toString('base64url'),
  };
  return { scalar: d, privateKey: crypto.createPrivateKey({ key: jwk, format: 'jwk' }), raw: point.subarray(1) };
}

export function p256Public(raw) {
  if (!raw || raw.length !== 64) return null;
  try {
    const jwk = { kty: 'EC', crv: 'P-256', x: raw.subarray(0, 32).toString('base64url'), y: raw.subarray(32).toString('base64url') };
    return crypto.createPublicKey({ key: jwk, format: 'jwk' });
  } catch {
    return null;
  }
}

export const p256Sign = (identity, data) =>
  crypto.sign('sha256', data, { key: identity.privateKey, dsaEncoding: 'ieee-p1363' });

export function p256Verify(publicKey, data, sig) {
  if (!publicKey || !sig || sig.length !== 64) return false;
  return crypto.verify('sha256', data, { key: publicKey, dsaEncoding: 'ieee-p1363' }, sig);
}

// The phone's long-lived identity: a fresh one, or the one in `file` (its raw scalar), made
// there when missing.
export function loadIdentity(file) {
  if (file && fs.existsSync(file)) {
    const d = fs.readFileSync(file);
    if (d.length === 32) return identityOf(p256FromScalar(d));
  }
  const jwk = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey.export({ format: 'jwk' });
  const id = identityOf(p256FromScalar(Buffer.from(jwk.d, 'base64url')));
  if (file) fs.writeFileSync(file, id.scalar, { mode: 0o600 });
  return id;
}

function identityOf(key) {
  return { ...key, dev: sha256(key.raw).subarray(0, 16).toString('hex'), sign: b64(key.raw) };
}

// ---- account certificates

// A certificate signed with the Ed25519 `seed`: the payload object as JSON (or `payloadText`
// as is), both pieces Base64url, unpadded unless `pad`.
export function mintCertificate(seed, { payload, payloadText, pad = false, badSignature = false, extraPiece = false }) {
  const key = crypto.createPrivateKey({ key: Buffer.concat([ED25519_PKCS8, seed]), format: 'der', type: 'pkcs8' });
  const first = b64url(Buffer.from(payloadText ?? JSON.stringify(payload), 'utf8'), pad);
  const sig = crypto.sign(null, Buffer.from(first, 'ascii'), key);
  if (badSignature) sig[0] ^= 1;
  return `${first}.${b64url(sig, pad)}${extraPiece ? '.x' : ''}`;
}

// The payload of a certificate valid under `accountKey` (raw 32 bytes), or null.
export function certificatePayload(accountKey, cert, now = Date.now() / 1000) {
  if (!accountKey || typeof cert !== 'string') return null;
  const pieces = cert.split('.');
  if (pieces.length !== 2) return null;
  const payload = unb64url(pieces[0]);
  const sig = unb64url(pieces[1]);
  if (!payload || !sig || sig.length !== 64) return null;
  const key = crypto.createPublicKey({ key: Buffer.concat([ED25519_SPKI, accountKey]), format: 'der', type: 'spki' });
  if (!crypto.verify(null, Buffer.from(pieces[0], 'ascii'), key, sig)) return null;
  let p;
  try {
    p = JSON.parse(payload.toString('utf8'));
  } catch {
    return null;
  }
  if (!p || typeof p !== 'object' || Array.isArray(p)) return null;
  if (p.v !== 2 || p.aud !== 'link' || !(typeof p.exp === 'number' && p.exp > now)) return null;
  if (typeof p.sub !== 'string' || typeof p.lk !== 'string') return null;
  return p;
}

function accountMessage(role, kind, computerName, transcript) {
  return Buffer.concat([Buffer.from(protocol.labels.account, 'ascii'), Buffer.from(`${role}|${kind}|${computerName}|`, 'utf8'), transcript]);
}

// ---- the stored computers (the phone's own peer store)

function readComputers(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return {};
  }
}

// ---- the phone

// Hostile modes, each breaking one rule. Handshake: not-json, empty-object (as the first
// frame), v2, no-commit, bad-commit (the hello), reveal-first, second-hello, commit-mismatch
// (another nonce revealed), short-eph (31 bytes), small-order-eph (all zero), big-hello:N (a
// hello of exactly N bytes). In answer to the first sealed message: replay (an empty frame
// twice), short-frame (15 bytes), bad-tag, empty-sealed (an empty frame, then "pairFail"),
// chunk-n0 (a chunk with an empty header), error-no-text, say:JSON (that message).
// Otherwise: early-chunk (a chunk right after the keys), wrong-auth-key (auth signed by
// another key).
export const HOSTILE = [
  'not-json', 'empty-object', 'v2', 'no-commit', 'bad-commit', 'reveal-first', 'second-hello',
  'commit-mismatch', 'short-eph', 'small-order-eph', 'big-hello', 'replay', 'short-frame', 'bad-tag',
  'empty-sealed', 'chunk-n0', 'error-no-text', 'early-chunk', 'wrong-auth-key', 'say',
];

/**
 * Connects to the computer and runs the phone side. Options:
 *   host, port         the computer's listener
 *   identity           from loadIdentity()
 *   computersFile      where paired computers are kept (none: nothing is remembered)
 *   name, kind         the phone's hello ("kind" null leaves it out; "name" likewise)
 *   cert               the phone's account certificate; accountKey: raw 32 bytes to check the computer's
 *   acctAlways         answer "acct" with `cert` even when the phone's own checks fail
 *   hostile, hostileArg one of HOSTILE and its argument (big-hello: frame size; say: a JSON message)
 *   onEvent(ev)        every event, as a plain object with "ev"
 * Returns the phone: typeCode(text), request(op, args, id), upload({dir, name, data, chunk}),
 * sendJSON(msg), sendChunk(header, data), close(), and `done`, a promise of the final event.
 */
export function connectPhone(options) {
  const o = { host: '127.0.0.1', name: 'Sim Phone', kind: 'mobile', ...options };
  const id = o.identity;
  const emit = (ev) => o.onEvent?.(ev);
  const eph = crypto.generateKeyPairSync('x25519');
  const ephRaw = x25519Raw(eph.publicKey);
  const nonce = crypto.randomBytes(32);
  const state = {
    stage: 'hello', p1: null, p2: null, p3: null, computer: null, transcript: null,
    sendKey: null, recvKey: null, sendN: 0n, recvN: 0n, mode: '', ready: false, ended: false,
    waitingCode: false, pending: new Map(), uploads: new Map(), nextId: 1, hostileDone: false,
  };
  let finish;
  const done = new Promise((resolve) => (finish = resolve));
  let inbuf = Buffer.alloc(0);
  const sock = net.connect({ host: o.host, port: o.port });
  sock.setNoDelay(true);

  const sendFrame = (bytes) => {
    if (!state.ended) sock.write(Buffer.concat([u32be(bytes.length), bytes]));
  };
  const seal = (plain) => {
    const c = crypto.createCipheriv('chacha20-poly1305', state.sendKey, nonceFor(state.sendN++), { authTagLength: 16 });
    return Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
  };
  const sendSealed = (plain) => sendFrame(seal(plain));
  const sendJSON = (msg) => sendSealed(Buffer.concat([Buffer.from([JSON_KIND]), Buffer.from(jsonData(msg), 'utf8')]));
  const chunkPlain = (header, data) => {
    const h = Buffer.from(jsonData(header), 'utf8');
    return Buffer.concat([Buffer.from([CHUNK_KIND]), u32be(h.length), h, Buffer.from(data ?? [])]);
  };
  const sendChunk = (header, data) => sendSealed(chunkPlain(header, data));

  const end = (reason, error = null) => {
    if (state.ended) return;
    state.ended = true;
    for (const p of state.pending.values()) p.reject(new Error(reason));
    for (const u of state.uploads.values()) u.reject(new Error(reason));
    sock.end();
    const ev = { ev: 'end', reason, error };
    emit(ev);
    finish(ev);
  };

  const hostile = (mode) => o.hostile === mode;

  // -- handshake

  const commit = (ephBytes, nonceBytes) => b64(sha256(ephBytes, nonceBytes, id.raw));
  const helloFrame = (extra = {}) => {
    const h = { t: 'hello', v: protocol.version, dev: id.dev, commit: commit(revealEph(), nonce), ...extra };
    if (o.name !== null) h.name = o.name;
    if (o.kind !== null) h.kind = o.kind;
    return h;
  };
  function revealEph() {
    if (hostile('short-eph')) return ephRaw.subarray(0, 31);
    if (hostile('small-order-eph')) return Buffer.alloc(32);
    return ephRaw;
  }
  const revealFrame = () => {
    const known = storedComputer()?.sign === state.computer?.sign;
    const n = hostile('commit-mismatch') ? crypto.randomBytes(32) : nonce;
    return Buffer.from(jsonData({ t: 'reveal', eph: b64(revealEph()), nonce: b64(n), sign: id.sign, known: !!known }), 'utf8');
  };
  const storedComputer = () => (o.computersFile && state.computer ? readComputers(o.computersFile)[state.computer.dev] : undefined);

  function firstFrame() {
    if (hostile('not-json')) return Buffer.from('hello', 'utf8');
    if (hostile('empty-object')) return Buffer.from('{}', 'utf8');
    if (hostile('reveal-first')) return revealFrame();
    const h = helloFrame();
    if (hostile('v2')) h.v = 2;
    if (hostile('no-commit')) delete h.commit;
    if (hostile('bad-commit')) h.commit = 'not base64!';
    let text = jsonData(h);
    if (hostile('big-hello')) {
      // The phone's name pads the hello to exactly the asked frame size.
      const size = Number(o.hostileArg);
      h.name = '';
      const bare = Buffer.byteLength(jsonData(h), 'utf8');
      h.name = 'x'.repeat(Math.max(0, size - bare));
      text = jsonData(h);
    }
    return Buffer.from(text, 'utf8');
  }

  function onComputerHello(frame) {
    let h;
    try {
      h = JSON.parse(frame.toString('utf8'));
    } catch {
      return end('computer hello is not JSON');
    }
    if (h.t !== 'hello' || h.v !== protocol.version) return end('bad computer hello');
    state.p2 = frame;
    state.computer = { dev: h.dev, name: h.name, kind: h.kind, eph: unb64(h.eph), sign: h.sign, known: h.known };
    emit({ ev: 'hello', computer: { dev: h.dev, name: h.name, kind: h.kind, sign: h.sign, known: h.known } });
    if (hostile('second-hello')) {
      sendFrame(Buffer.from(jsonData(helloFrame()), 'utf8'));
      state.stage = 'hostile';
      return;
    }
    state.p3 = revealFrame();
    sendFrame(state.p3);
    state.transcript = sha256(state.p1, state.p2, state.p3);
    try {
      const shared = crypto.diffieHellman({ privateKey: eph.privateKey, publicKey: x25519Public(state.computer.eph) });
      const derive = (label) => Buffer.from(crypto.hkdfSync('sha256', shared, state.transcript, Buffer.from(label, 'ascii'), 32));
      state.sendKey = derive(protocol.labels.clientToServer);
      state.recvKey = derive(protocol.labels.serverToClient);
    } catch {
      // A reveal that the computer must refuse leaves the phone without keys; it waits for the end.
      state.stage = 'hostile';
      return;
    }
    state.code = pairingCode(state.transcript);
    emit({ ev: 'keys', code: state.code });
    state.stage = 'sealed';
    if (hostile('early-chunk')) sendChunk({ t: 'early', n: 1 }, Buffer.from('too soon'));
  }

  // -- sealed phase

  function openSealed(frame) {
    if (frame.length < 16) return null;
    try {
      const d = crypto.createDecipheriv('chacha20-poly1305', state.recvKey, nonceFor(state.recvN), { authTagLength: 16 });
      d.setAuthTag(frame.subarray(frame.length - 16));
      const plain = Buffer.concat([d.update(frame.subarray(0, frame.length - 16)), d.final()]);
      state.recvN++;
      return plain;
    } catch {
      return null;
    }
  }

  function onSealed(frame) {
    const plain = openSealed(frame);
    if (!plain) return end('bad frame from the computer');
    if (plain.length === 0) return;
    const body = plain.subarray(1);
    if (plain[0] === JSON_KIND) {
      let msg;
      try {
        msg = JSON.parse(body.toString('utf8'));
      } catch {
        return;
      }
      if (msg && typeof msg === 'object') onMessage(msg);
    } else if (plain[0] === CHUNK_KIND && body.length >= 4) {
      const n = body.readUInt32BE(0);
      let header = null;
      try {
        header = JSON.parse(body.subarray(4, 4 + n).toString('utf8'));
      } catch {
        return end('bad chunk from the computer');
      }
      const data = body.subarray(4 + n);
      emit({ ev: 'chunk', header, size: data.length, sha256: sha256(data).toString('hex') });
    }
  }

  // The first admission message: a hostile mode acts here instead of the phone's answer.
  function actHostile() {
    state.hostileDone = true;
    const empty = () => seal(Buffer.alloc(0));
    switch (o.hostile) {
      case 'replay': {
        const f = empty();
        sendFrame(f);
        sendFrame(f);
        return true;
      }
      case 'short-frame':
        sendFrame(crypto.randomBytes(15));
        return true;
      case 'bad-tag': {
        const f = seal(Buffer.concat([Buffer.from([JSON_KIND]), Buffer.from('{"t":"acctNo"}')]));
        f[f.length - 1] ^= 1;
        sendFrame(f);
        return true;
      }
      case 'empty-sealed':
        sendFrame(empty());
        sendJSON({ t: 'pairFail' });
        return true;
      case 'chunk-n0': {
        const plain = Buffer.concat([Buffer.from([CHUNK_KIND]), u32be(0), Buffer.from('data')]);
        sendSealed(plain);
        return true;
      }
      case 'error-no-text':
        sendJSON({ t: 'error' });
        return true;
      case 'say':
        sendJSON(JSON.parse(o.hostileArg));
        return true;
      default:
        return false;
    }
  }

  function onMessage(msg) {
    if (!state.ready) {
      if (msg.t === 'error') return end('error', typeof msg.error === 'string' ? msg.error : null);
      if (!state.hostileDone && o.hostile && actHostile()) return;
      return admission(msg);
    }
    if (msg.t === 'error') return end('error', typeof msg.error === 'string' ? msg.error : null);
    if (msg.t === 'res' && state.pending.has(msg.id)) {
      const p = state.pending.get(msg.id);
      state.pending.delete(msg.id);
      emit({ ev: 'reply', reply: msg });
      return p.resolve(msg);
    }
    if ((msg.t === 'stored' || msg.t === 'putFail') && state.uploads.has(msg.xid)) {
      emit({ ev: msg.t, msg });
      return state.uploads.get(msg.xid).onEnd(msg);
    }
    emit({ ev: 'message', msg });
  }

  function becomeReady(via) {
    state.ready = true;
    emit({ ev: 'ready', via });
  }

  function rememberComputer() {
    if (!o.computersFile) return;
    const all = readComputers(o.computersFile);
    const c = state.computer;
    all[c.dev] = { dev: c.dev, name: c.name, kind: c.kind, sign: c.sign };
    fs.writeFileSync(o.computersFile, JSON.stringify(all));
  }

  function admission(msg) {
    const c = state.computer;
    switch (msg.t) {
      case 'auth': {
        state.mode = 'auth';
        const stored = storedComputer();
        const ok = stored && p256Verify(p256Public(unb64(stored.sign)), state.transcript, unb64(msg.sig));
        if (!ok) return end('computer signature does not match');
        const signer = hostile('wrong-auth-key') ? loadIdentity(null) : id;
        return sendJSON({ t: 'auth', sig: b64(p256Sign(signer, state.transcript)) });
      }
      case 'ready':
        if (state.mode !== 'auth') return end('ready before auth');
        return becomeReady('auth');
      case 'acct': {
        state.mode = 'acct';
        const mine = certificatePayload(o.accountKey, o.cert);
        const theirs = certificatePayload(o.accountKey, msg.cert);
        const sig = unb64(msg.sig);
        const good = mine && theirs && mine.lk === id.sign && mine.kind === o.kind && theirs.sub === mine.sub &&
          theirs.lk === c.sign && theirs.kind === c.kind && theirs.kind !== o.kind &&
          p256Verify(p256Public(unb64(c.sign)), accountMessage('server', c.kind, c.name, state.transcript), sig);
        if (!good && !(o.acctAlways && o.cert)) return sendJSON({ t: 'acctNo' });
        const signed = accountMessage('client', o.kind, c.name, state.transcript);
        return sendJSON({ t: 'acct', cert: o.cert, sig: b64(p256Sign(o.badAcctSig ? loadIdentity(null) : id, signed)) });
      }
      case 'pair':
        state.mode = 'pair';
        state.waitingCode = true;
        return emit({ ev: 'pair', code: state.code });
      case 'paired':
        if (state.mode !== 'pair' && state.mode !== 'acct') return end('paired out of turn');
        rememberComputer();
        return becomeReady(state.mode);
      default:
        return emit({ ev: 'message', msg });
    }
  }

  // -- transport

  sock.on('connect', () => {
    emit({ ev: 'connected' });
    state.p1 = firstFrame();
    sendFrame(state.p1);
  });
  sock.on('data', (chunk) => {
    inbuf = Buffer.concat([inbuf, chunk]);
    while (!state.ended && inbuf.length >= 4) {
      const n = inbuf.readUInt32BE(0);
      if (n > protocol.maxFrame) return end('frame too large from the computer');
      if (inbuf.length < 4 + n) break;
      const frame = inbuf.subarray(4, 4 + n);
      inbuf = inbuf.subarray(4 + n);
      if (state.stage === 'hello') onComputerHello(frame);
      else if (state.stage === 'sealed') onSealed(frame);
    }
  });
  sock.on('error', (e) => end(`transport: ${e.code ?? e.message}`));
  sock.on('close', () => end('closed'));

  // -- what the phone's user and its app do

  const phone = {
    identity: id,
    done,
    get code() {
      return state.code;
    },
    // The user types the code shown on the computer; only its digits count.
    typeCode(text) {
      if (!state.waitingCode || state.ended) return;
      state.waitingCode = false;
      if (String(text).replace(/\D/g, '') === state.code) sendJSON({ t: 'paired' });
      else {
        sendJSON({ t: 'pairFail' });
        end('code did not match');
      }
    },
    sendJSON: (msg) => !state.ended && state.sendKey && sendJSON(msg),
    sendChunk: (header, data) => !state.ended && state.sendKey && sendChunk(header, data),
    request(op, args = {}, reqId) {
      const rid = reqId ?? state.nextId++;
      return new Promise((resolve, reject) => {
        state.pending.set(rid, { resolve, reject });
        sendJSON({ t: 'req', id: rid, op, args });
      });
    },
    // Announces the file, then sends it in chunks from the offset the computer gives; settles
    // with "stored" or "putFail".
    async upload({ dir, name, data, chunk = protocol.maxChunk, id: reqId }) {
      const bytes = Buffer.from(data);
      const rid = reqId ?? state.nextId++;
      const ended = new Promise((resolve, reject) => state.uploads.set(rid, { onEnd: resolve, reject }));
      const reply = await phone.request('put', { dir, name, size: bytes.length, sha256: sha256(bytes).toString('hex') }, rid);
      if (!reply.ok) {
        state.uploads.delete(rid);
        return reply;
      }
      const xid = reply.result.xid;
      for (let off = reply.result.offset; off < bytes.length; off += chunk)
        sendChunk({ xid, off }, bytes.subarray(off, Math.min(bytes.length, off + chunk)));
      const last = await ended;
      state.uploads.delete(rid);
      return last;
    },
    camState: (camState) => sendJSON({ t: 'camState', state: camState }),
    camErr: (msg) => sendJSON({ t: 'camErr', msg }),
    macCamCmd: (cmd) => sendJSON({ ...cmd, t: 'macCamCmd' }),
    camFrame: ({ seq, ms, at, data }) => sendChunk({ t: 'camFrame', seq, ms, at }, Buffer.from(data)),
    close: () => end('closed by the phone'),
  };
  return phone;
}
