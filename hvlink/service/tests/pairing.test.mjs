// Discovery on and off, the pairing window with the photographer's answer, admission limits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { enable, installCopy, phone, removeCopy, silentConnection, sleep, startService } from './harness.mjs';

function fresh(options) {
  const c = installCopy();
  const svc = startService(c, options);
  return { c, svc, done: async () => { await svc.stop(); removeCopy(c); } };
}

describe('discovery', () => {
  test('starts off, turns on once and off again', async () => {
    const { c, svc, done } = fresh();
    try {
      const first = await svc.events.next('ready');
      assert.equal(first.port, 0);
      assert.equal(first.enabled, false);
      assert.equal(first.agent, false);
      assert.match(first.dev, /^[0-9a-f]{32}$/);
      assert.equal(first.sign.length, 88);
      assert.deepEqual((await svc.events.next('peers')).list, []);

      svc.send({ cmd: 'enable', on: true });
      svc.send({ cmd: 'enable', on: true });
      const on = await svc.events.next('ready');
      assert.equal(on.enabled, true);
      assert.ok(on.port > 0);
      assert.equal(on.agent, undefined);
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(c.state, 'config.json'), 'utf8')), { enabled: true });

      // Without "on" (or with anything but true) discovery goes off.
      svc.send({ cmd: 'enable', on: 'yes' });
      const off = await svc.events.next('ready');
      assert.deepEqual([off.port, off.enabled], [0, false]);
      svc.send({ cmd: 'who' });
      await svc.events.next('who');
      assert.equal(svc.events.all('ready').length, 3, svc.events.dump());
      // Every line is one compact object with its keys in order.
      for (const line of svc.lines) {
        assert.equal(line, JSON.stringify(sortKeys(JSON.parse(line))));
      }
    } finally {
      await done();
    }
  });
});

function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])]));
  return v;
}

describe('pairing', () => {
  test('the code typed on the phone waits for Allow; Allow for another code does nothing', async () => {
    const { c, svc, done } = fresh();
    try {
      const port = await enable(svc);
      const p = phone(port, path.join(c.dir, 'phone'));
      const code = await svc.events.next('pairCode');
      const pair = await p.events.next('pair');
      assert.equal(code.code, pair.code);
      assert.ok(code.expires > Date.now() + 100000);
      assert.equal(code.peer.name, 'Sim Phone');

      p.typeCode(pair.code);
      const matched = await svc.events.next('pairMatched');
      assert.deepEqual(matched.peer, code.peer);
      await sleep(200);
      assert.ok(!fs.existsSync(path.join(c.state, 'peers.json')), 'nothing stored before Allow');
      assert.equal(p.events.all('ready').length, 0);

      const wrong = code.code === '000000' ? '000001' : '000000';
      svc.send({ cmd: 'pairAnswer', dev: code.peer.dev, code: wrong, allow: true });
      svc.send({ cmd: 'pairAnswer', dev: 'f'.repeat(32), code: code.code, allow: false });
      await sleep(200);
      assert.equal(svc.events.all('paired').length, 0);

      svc.send({ cmd: 'pairAnswer', dev: code.peer.dev, code: code.code, allow: true });
      const paired = await svc.events.next('paired');
      assert.deepEqual(paired, { ev: 'paired', peer: code.peer, account: false });
      assert.deepEqual((await svc.events.next('connected')).route, 'lan');
      const peers = await svc.events.next('peers', (e) => e.list.length === 1);
      assert.deepEqual(peers.list[0], { dev: code.peer.dev, name: 'Sim Phone', kind: 'mobile', online: true, route: 'lan' });
      assert.equal((await p.events.next('ready')).via, 'pair');
      assert.ok(JSON.parse(fs.readFileSync(path.join(c.state, 'peers.json'), 'utf8'))[code.peer.dev]);

      // Known from now on: the next connection replaces this one without a code.
      const again = phone(port, path.join(c.dir, 'phone'));
      assert.equal((await again.events.next('ready')).via, 'auth');
      assert.equal((await p.events.next('end')).reason, 'closed');
      await svc.events.next('connected');
      assert.equal(svc.events.all('pairCode').length, 1);
      assert.equal(svc.events.all('disconnected').length, 0, 'a replaced session leaves without an event');

      svc.send({ cmd: 'unpair', dev: code.peer.dev });
      assert.equal((await again.events.next('end')).reason, 'closed');
      assert.deepEqual((await svc.events.next('peers', (e) => e.list.length === 0)).list, []);
    } finally {
      await done();
    }
  });

  test('Allow before the code is typed, Deny, expiry and turning off', async () => {
    const { c, svc, done } = fresh({ env: { HALVANE_LINK_TIMEOUTS: 'pairing=4000' } });
    try {
      const port = await enable(svc);

      const early = phone(port, path.join(c.dir, 'a'));
      const code = await svc.events.next('pairCode');
      svc.send({ cmd: 'pairAnswer', dev: code.peer.dev, code: code.code, allow: true });
      await sleep(100);
      early.typeCode((await early.events.next('pair')).code);
      await svc.events.next('paired');
      assert.equal((await early.events.next('ready')).via, 'pair');

      const denied = phone(port, path.join(c.dir, 'b'));
      const code2 = await svc.events.next('pairCode');
      svc.send({ cmd: 'pairAnswer', dev: code2.peer.dev, code: code2.code, allow: false });
      assert.equal((await denied.events.next('end')).error, 'pairing refused on this computer');
      assert.equal((await svc.events.next('pairFailed')).peer.dev, code2.peer.dev);

      // No answer in time is a Deny.
      const late = phone(port, path.join(c.dir, 'c'));
      const code3 = await svc.events.next('pairCode');
      late.typeCode((await late.events.next('pair')).code);
      assert.equal((await late.events.next('end', () => true, 15000)).error, 'pairing code expired');
      assert.equal((await svc.events.next('pairFailed')).peer.dev, code3.peer.dev);

      // While a code shows, a second phone is refused; turning off ends the window.
      const showing = phone(port, path.join(c.dir, 'd'));
      const code4 = await svc.events.next('pairCode');
      const second = phone(port, path.join(c.dir, 'e'));
      assert.equal((await second.events.next('end')).error, 'pairing is off on this computer (turn on Phone Link)');
      svc.send({ cmd: 'enable', on: false });
      assert.equal((await showing.events.next('end')).reason, 'closed');
      assert.equal((await svc.events.next('pairFailed')).peer.dev, code4.peer.dev);
      assert.equal((await svc.events.next('ready', (e) => !e.enabled)).port, 0);
      // The phone paired first stays connected.
      assert.equal(early.events.all('end').length, 0);
      assert.equal(svc.events.all('paired').length, 1);
    } finally {
      await done();
    }
  });
});

describe('admission limits', () => {
  test('a silent connection is closed; past eight waiting a new one is closed at once', async () => {
    const { svc, done } = fresh({ env: { HALVANE_LINK_TIMEOUTS: 'handshake=3000' } });
    try {
      const port = await enable(svc);
      const waiting = [];
      for (let i = 0; i < 8; i++) {
        waiting.push(silentConnection(port));
        await waiting[i].connected;
      }
      await sleep(200);
      const ninth = silentConnection(port);
      await ninth.closed;
      await svc.events.next('log', (e) => e.msg === 'too many connections before ready');
      assert.equal(svc.events.all('log').filter((e) => e.msg.startsWith('connection closed before ready')).length, 0);
      // The silent ones end after the limit.
      const started = Date.now();
      await Promise.all(waiting.map((w) => w.closed));
      assert.ok(Date.now() - started < 15000);
      for (let i = 0; i < 8; i++) await svc.events.next('log', (e) => e.msg.startsWith('connection closed before ready: '));
    } finally {
      await done();
    }
  });
});
