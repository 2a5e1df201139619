// The service as the main program runs it: a copy of the built hvlink beside a stub
// registrar, started as a child on a temporary state folder, with its events collected.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { connectPhone, loadIdentity } from '../../sim/phone.mjs';

const program = process.env.HVLINK_PROGRAM;
if (!program) throw new Error('HVLINK_PROGRAM names the built hvlink');

// A folder with hvlink and a registrar that writes its arguments to registrar.log.
export function installCopy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvlink-svc-'));
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.copyFileSync(program, path.join(bin, 'hvlink'));
  fs.chmodSync(path.join(bin, 'hvlink'), 0o755);
  const log = path.join(dir, 'registrar.log');
  fs.writeFileSync(path.join(bin, 'hvlink-register'), `#!/bin/sh\necho "$@" >> '${log}'\necho '{"ev":"agent","status":"stub"}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dir, 'home'));
  return { dir, exe: path.join(bin, 'hvlink'), state: path.join(dir, 'state'), registrarLog: log };
}

export function registrarCalls(copy) {
  return fs.existsSync(copy.registrarLog) ? fs.readFileSync(copy.registrarLog, 'utf8').trim().split('\n') : [];
}

export function removeCopy(copy) {
  fs.rmSync(copy.dir, { recursive: true, force: true });
}

// Collects JSON lines and hands out the first one that fits and was not taken yet.
export class Events {
  constructor() {
    this.list = [];
    this.taken = [];
    this.waiters = [];
    this.ended = false;
  }

  push(ev) {
    this.list.push(ev);
    this.taken.push(false);
    this.wake();
  }

  end() {
    this.ended = true;
    this.wake();
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  find(match) {
    for (let i = 0; i < this.list.length; i++) {
      if (!this.taken[i] && match(this.list[i])) {
        this.taken[i] = true;
        return this.list[i];
      }
    }
    return undefined;
  }

  // The next event named `name` (or any of the names in an array) and fitting `pred`;
  // rejects after `ms`.
  next(name, pred = () => true, ms = 10000) {
    const names = Array.isArray(name) ? name : [name];
    const match = (e) => e && names.includes(e.ev) && pred(e);
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.find(match);
        if (found) return done(() => resolve(found));
        if (this.ended) return done(() => reject(new Error(`ended without ${name}: ${this.dump()}`)));
      };
      const timer = setTimeout(() => done(() => reject(new Error(`no ${name} within ${ms} ms: ${this.dump()}`))), ms);
      const done = (fn) => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
        fn();
      };
      this.waiters.push(check);
      check();
    });
  }

  // Events named `name` seen so far, taken or not.
  all(name) {
    return this.list.filter((e) => e && e.ev === name);
  }

  dump() {
    return this.list.map((e) => JSON.stringify(e)).join('\n');
  }
}

// hvlink as a child with piped standard streams: events, send(cmd), close(), `exited`.
export function startService(copy, { args = [], env = {} } = {}) {
  const child = spawn(copy.exe, ['--state', copy.state, ...args], {
    env: {
      ...process.env,
      HOME: path.join(copy.dir, 'home'),
      XDG_CONFIG_HOME: path.join(copy.dir, 'home', '.config'),
      HALVANE_LINK_LISTEN: '127.0.0.1',
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const events = new Events();
  const lines = [];
  let buf = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      lines.push(line);
      events.push(JSON.parse(line));
    }
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    events.end();
    resolve({ code, signal });
  }));
  return {
    child,
    events,
    lines,
    exited,
    stderr: () => stderr,
    send: (cmd) => child.stdin.write(typeof cmd === 'string' ? cmd : JSON.stringify(cmd) + '\n'),
    closeInput: () => child.stdin.end(),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

// Turns discovery on and answers the listener's port.
export async function enable(svc) {
  svc.send({ cmd: 'enable', on: true });
  const ready = await svc.events.next('ready', (e) => e.enabled === true);
  return ready.port;
}

// Our phone simulator on the service's port; its own key and paired computers in `dir`.
export function phone(port, dir, options = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const events = new Events();
  const p = connectPhone({
    port,
    identity: loadIdentity(path.join(dir, 'phone.key')),
    computersFile: path.join(dir, 'computers.json'),
    onEvent: (ev) => {
      events.push(ev);
      if (ev.ev === 'end') events.end();
    },
    ...options,
  });
  p.events = events;
  return p;
}

// A TCP connection that never says anything; `closed` settles when the service ends it.
export function silentConnection(port) {
  const sock = net.connect({ host: '127.0.0.1', port });
  sock.on('error', () => {});
  return {
    sock,
    closed: new Promise((resolve) => sock.on('close', resolve)),
    connected: new Promise((resolve) => sock.on('connect', resolve)),
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A phone paired and ready: the code typed and the photographer's Allow given.
export async function pairedPhone(svc, port, dir, options = {}) {
  const p = phone(port, dir, options);
  const first = await p.events.next(['pair', 'ready']);
  if (first.ev === 'ready') return p;
  const code = await svc.events.next('pairCode', (e) => e.code === first.code);
  p.typeCode(first.code);
  svc.send({ cmd: 'pairAnswer', dev: code.peer.dev, code: code.code, allow: true });
  await p.events.next('ready');
  await svc.events.next('connected', (e) => e.peer.dev === code.peer.dev);
  p.dev = code.peer.dev;
  return p;
}

// Asks `p` one request at a time: the result, or {error} when the reply says no.
export function asker(p) {
  let id = 1;
  return async (op, args) => {
    const r = await p.request(op, args, `ask-${id++}`);
    return r.ok ? r.result : { error: r.error };
  };
}
