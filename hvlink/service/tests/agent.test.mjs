// The login item: its app channel is a unix socket, every client a channel of its own.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { Events, installCopy, removeCopy, sleep } from './harness.mjs';

function client(sock) {
  const s = net.connect(sock);
  const events = new Events();
  let buf = '';
  s.setEncoding('utf8');
  s.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      events.push(JSON.parse(buf.slice(0, nl)));
      buf = buf.slice(nl + 1);
    }
  });
  s.on('close', () => events.end());
  s.on('error', () => {});
  return { s, events, send: (cmd) => s.write(JSON.stringify(cmd) + '\n') };
}

test('socket clients each get the last ready and the peers; one that stops reading is dropped', async () => {
  const c = installCopy();
  const child = spawn(c.exe, ['--state', c.state, '--agent'], {
    env: { ...process.env, HOME: path.join(c.dir, 'home'), HALVANE_LINK_LISTEN: '127.0.0.1' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stdout = '';
  child.stdout.on('data', (d) => (stdout += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    const sock = path.join(c.state, 'hvlink.sock');
    for (let i = 0; i < 100 && !fs.existsSync(sock); i++) await sleep(50);
    assert.equal(fs.statSync(sock).mode & 0o777, 0o600);
    const a = client(sock);
    assert.equal((await a.events.next('ready')).agent, true);
    await a.events.next('peers');
    const b = client(sock);
    await b.events.next('ready');
    await b.events.next('peers');
    await a.events.next('ready');
    await a.events.next('peers');

    // A client that never reads: the others go on, and it is dropped past its backlog.
    const stuck = net.connect(sock);
    stuck.on('error', () => {});
    stuck.pause();
    const stuckClosed = new Promise((resolve) => stuck.on('end', resolve));
    await sleep(200);
    const big = 'x'.repeat(1 << 20);
    for (let i = 0; i < 12; i++) a.send({ cmd: big });
    for (let i = 0; i < 12; i++) await a.events.next('log', (e) => e.msg.length > 1000, 20000);
    a.send({ cmd: 'who' });
    const who = await b.events.next('who');
    assert.equal(who.agent, true);
    stuck.resume();
    await stuckClosed;

    b.send({ cmd: 'quit' });
    await sleep(200);
    assert.equal(child.exitCode, null, 'a login item ignores quit');
    child.stdin.end();
    await sleep(200);
    assert.equal(child.exitCode, null, 'and the end of its standard input');
    b.send({ cmd: 'stop' });
    assert.equal(await exited, 0);
    assert.equal(stdout, '', 'nothing on standard output');
  } finally {
    if (child.exitCode === null) child.kill('SIGKILL');
    removeCopy(c);
  }
});

test('a socket path past 103 bytes ends the login item with status 4', () => {
  const c = installCopy();
  try {
    const state = path.join(c.dir, 'x'.repeat(120));
    const r = spawnSync(c.exe, ['--state', state, '--agent'], { encoding: 'utf8', input: '' });
    assert.equal(r.status, 4);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^hvlink: socket path too long: /);
  } finally {
    removeCopy(c);
  }
});
