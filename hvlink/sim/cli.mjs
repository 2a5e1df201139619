#!/usr/bin/env node
// The phone simulator's command line.
//
//   cli.mjs connect --port N [--host 127.0.0.1] [--state DIR] [--name N | --no-name]
//                   [--kind K | --no-kind] [--account-key FILE] [--cert TEXT | --mint JSON]
//                   [--acct-always] [--bad-acct-sig] [--hostile MODE[:ARG]]
//     Connects as a phone. DIR keeps its key (phone.key) and its paired computers
//     (computers.json); without it the phone is new every time. FILE is an account key file
//     ({"seed", "public"}: the fixture of the tests); --mint makes the phone's certificate
//     with it, its payload defaults overridden by JSON (null removes a key).
//     Standard output: one JSON event a line ("identity", "connected", "hello", "keys", "pair",
//     "ready", "reply", "message", "chunk", "stored", "putFail", "uploaded", and last "end"
//     with the reason and the computer's "error" text, if it sent one).
//     Standard input: one JSON command a line: {"type": code}, {"req": {op, args, id}},
//     {"send": message}, {"chunk": {header, data}}, {"put": {dir, name, data, chunk, id}},
//     {"camState": state}, {"camErr": text}, {"macCamCmd": {...}},
//     {"camFrame": {seq, ms, at, data}}, {"close": true}; data is Base64. The end of input
//     closes the connection.
//   cli.mjs mint --account-key FILE [--check]
//     A JSON array of certificate specs on standard input ({payload | payloadText, pad,
//     badSignature, extraPiece}), the array of certificates out.
//   cli.mjs identity --state DIR
//     The phone's {dev, sign}, made in DIR when missing.
import fs from 'node:fs';

import { certificatePayload, connectPhone, HOSTILE, loadIdentity, mintCertificate, unb64 } from './phone.mjs';

function parse(argv) {
  const [verb, ...rest] = argv;
  const flags = {};
  for (let i = 0; i < rest.length; i++) {
    const a = rest[i];
    if (!a.startsWith('--')) throw new Error(`unexpected argument ${a}`);
    const key = a.slice(2);
    const next = rest[i + 1];
    if (next === undefined || next.startsWith('--')) flags[key] = true;
    else flags[key] = rest[++i];
  }
  return { verb, flags };
}

const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

function accountKeys(file) {
  if (!file) return {};
  const fixture = JSON.parse(fs.readFileSync(file, 'utf8'));
  return { seed: fixture.seed ? unb64(fixture.seed) : null, publicKey: unb64(fixture.public) };
}

function identityIn(state) {
  if (state) fs.mkdirSync(state, { recursive: true, mode: 0o700 });
  return loadIdentity(state ? `${state}/phone.key` : null);
}

// Reads JSON lines from standard input and hands each to `fn`.
function lines(fn, onEnd) {
  let buf = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl).trim();
      buf = buf.slice(nl + 1);
      if (line) fn(JSON.parse(line));
    }
  });
  process.stdin.on('end', () => onEnd?.());
}

function connect(flags) {
  const id = identityIn(flags.state);
  const keys = accountKeys(flags['account-key']);
  const kind = flags['no-kind'] ? null : flags.kind ?? 'mobile';
  let cert = typeof flags.cert === 'string' ? flags.cert : undefined;
  if (flags.mint) {
    const payload = { v: 2, aud: 'link', sub: 'studio', lk: id.sign, kind, exp: Date.now() / 1000 + 3600 };
    for (const [k, v] of Object.entries(JSON.parse(flags.mint))) {
      if (v === null) delete payload[k];
      else payload[k] = v;
    }
    cert = mintCertificate(keys.seed, { payload });
  }
  let hostile = flags.hostile;
  let hostileArg;
  if (typeof hostile === 'string' && hostile.includes(':')) [hostile, hostileArg] = [hostile.slice(0, hostile.indexOf(':')), hostile.slice(hostile.indexOf(':') + 1)];
  if (hostile && !HOSTILE.includes(hostile)) throw new Error(`unknown hostile mode ${hostile}`);
  out({ ev: 'identity', dev: id.dev, sign: id.sign, cert: cert ?? null });

  const phone = connectPhone({
    host: flags.host ?? '127.0.0.1',
    port: Number(flags.port),
    identity: id,
    computersFile: flags.state ? `${flags.state}/computers.json` : null,
    name: flags['no-name'] ? null : flags.name ?? 'Sim Phone',
    kind,
    cert,
    accountKey: keys.publicKey,
    acctAlways: !!flags['acct-always'],
    badAcctSig: !!flags['bad-acct-sig'],
    hostile,
    hostileArg,
    onEvent: out,
  });
  const data = (b64) => Buffer.from(b64 ?? '', 'base64');
  lines((cmd) => {
    if ('type' in cmd) phone.typeCode(cmd.type);
    else if (cmd.req) phone.request(cmd.req.op, cmd.req.args ?? {}, cmd.req.id).catch(() => {});
    else if (cmd.send) phone.sendJSON(cmd.send);
    else if (cmd.chunk) phone.sendChunk(cmd.chunk.header, data(cmd.chunk.data));
    else if (cmd.put)
      phone.upload({ ...cmd.put, data: data(cmd.put.data) }).then((r) => out({ ev: 'uploaded', result: r }), () => {});
    else if ('camState' in cmd) phone.camState(cmd.camState);
    else if ('camErr' in cmd) phone.camErr(cmd.camErr);
    else if (cmd.macCamCmd) phone.macCamCmd(cmd.macCamCmd);
    else if (cmd.camFrame) phone.camFrame({ ...cmd.camFrame, data: data(cmd.camFrame.data) });
    else if (cmd.close) phone.close();
  }, () => phone.close());
  phone.done.then(() => {
    process.stdin.destroy();
    process.exitCode = 0;
  });
}

// Certificates signed with the account key file's seed: a JSON array of
// {payload | payloadText, pad, badSignature, extraPiece} on standard input, an array of texts out.
function mint(flags) {
  const { seed, publicKey } = accountKeys(flags['account-key']);
  let text = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (d) => (text += d));
  process.stdin.on('end', () => {
    const certs = JSON.parse(text).map((spec) => mintCertificate(seed, spec));
    out(certs);
    // A check of our own minting: the plain specs must read back under the same key.
    if (flags.check) out(certs.map((c) => certificatePayload(publicKey, c)));
  });
}

const { verb, flags } = parse(process.argv.slice(2));
if (verb === 'connect') connect(flags);
else if (verb === 'mint') mint(flags);
else if (verb === 'identity') {
  const id = identityIn(flags.state);
  out({ dev: id.dev, sign: id.sign });
} else {
  process.stderr.write('usage: cli.mjs connect --port N [options] | mint --account-key FILE | identity --state DIR\n');
  process.exitCode = 2;
}
