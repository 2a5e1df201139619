// The program's own life: options, the lock, the hand-over, the configuration commands.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { installCopy, registrarCalls, removeCopy, startService } from './harness.mjs';

async function withCopy(fn) {
  const c = installCopy();
  try {
    await fn(c);
  } finally {
    removeCopy(c);
  }
}

test('--register runs the registrar with its verb, "status" when last, and nothing after it', () =>
  withCopy(async (c) => {
    const last = spawnSync(c.exe, ['--state', c.state, '--register'], { encoding: 'utf8' });
    assert.equal(last.status, 0);
    assert.equal(last.stdout, '{"ev":"agent","status":"stub"}\n');
    spawnSync(c.exe, ['--register', 'enable', '--register', 'x'], { encoding: 'utf8' });
    assert.deepEqual(registrarCalls(c), ['status', 'enable']);
    assert.ok(!fs.existsSync(c.state), 'the registrar path starts nothing else');

    fs.rmSync(path.join(path.dirname(c.exe), 'hvlink-register'));
    const missing = spawnSync(c.exe, ['--register', 'status'], { encoding: 'utf8' });
    assert.equal(missing.stdout, '{"ev":"agent","status":"unavailable","error":"no hvlink-register"}\n');
  }));

test('a second instance is busy; the end of input hands over and exits 0', () =>
  withCopy(async (c) => {
    const first = startService(c);
    await first.events.next('ready');
    assert.equal(fs.statSync(c.state).mode & 0o777, 0o700);
    assert.equal(fs.statSync(path.join(c.state, 'device.key')).mode & 0o777, 0o600);

    const second = spawnSync(c.exe, ['--state', c.state], { encoding: 'utf8', input: '' });
    assert.equal(second.status, 3);
    assert.deepEqual(JSON.parse(second.stdout), { ev: 'busy', msg: 'another hvlink runs for this user (the login item)' });
    const agent = spawnSync(c.exe, ['--state', c.state, '--agent'], { encoding: 'utf8', input: '' });
    assert.equal(agent.status, 0);
    assert.equal(JSON.parse(agent.stdout).msg, 'another hvlink runs for this user (the app\'s)');

    first.closeInput();
    assert.deepEqual(await first.exited, { code: 0, signal: null });
    assert.deepEqual(registrarCalls(c), ['handover']);
    assert.equal(first.events.all('agent').length, 1, 'the registrar speaks on our output');

    // "quit" does the same; "stop" ends without the hand-over.
    const quitting = startService(c);
    await quitting.events.next('ready');
    quitting.send({ cmd: 'quit' });
    assert.equal((await quitting.exited).code, 0);
    const stopping = startService(c);
    await stopping.events.next('ready');
    stopping.send({ cmd: 'stop' });
    assert.equal((await stopping.exited).code, 0);
    assert.deepEqual(registrarCalls(c), ['handover', 'handover']);
  }));

test('names, commands and the configuration file', () =>
  withCopy(async (c) => {
    fs.mkdirSync(c.state, { recursive: true });
    fs.writeFileSync(path.join(c.state, 'config.json'), JSON.stringify({ name: 'Studio Desk' }));
    const svc = startService(c, { args: ['--name', 'Laptop', '--bogus'] });
    try {
      const ready = await svc.events.next('ready');
      assert.equal(ready.name, 'Studio Desk', 'a name in the configuration wins over --name');

      svc.send('not json\n');
      svc.send('{"cmd":5}\n');
      svc.send('[1,2]\n');
      svc.send({ cmd: 'unpair' });
      svc.send({ cmd: 'launch' });
      assert.equal((await svc.events.next('log')).msg, 'unknown command launch');

      svc.send({ cmd: 'config', cert: '' });
      assert.equal((await svc.events.next('log')).msg, 'account certificate dropped');
      svc.send({ cmd: 'config', cert: 'a.b', defaultSessionDir: '/srv/shoots', name: 7 });
      assert.equal((await svc.events.next('log')).msg, 'account certificate refused (not valid)');
      svc.send({ cmd: 'who' });
      const who = await svc.events.next('who');
      assert.equal(who.exe, fs.realpathSync(c.exe));
      assert.equal(who.pid, svc.child.pid);
      assert.equal(who.agent, false);
      // Nothing but the answers above: bad lines and "unpair" without a dev say nothing.
      assert.deepEqual(svc.events.list.map((e) => e.ev), ['ready', 'peers', 'log', 'log', 'log', 'who']);
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(c.state, 'config.json'), 'utf8')),
        { name: 'Studio Desk', cert: 'a.b', defaultSessionDir: '/srv/shoots' });
    } finally {
      await svc.stop();
    }

    // --name as the last argument has no value and is ignored.
    fs.rmSync(path.join(c.state, 'config.json'));
    const bare = startService(c, { args: ['--name'] });
    try {
      const name = (await bare.events.next('ready')).name;
      assert.ok(name.length > 0 && name !== '--name', name);
    } finally {
      await bare.stop();
    }

    // A key of the wrong type loses the whole file; --name then names the computer.
    fs.writeFileSync(path.join(c.state, 'config.json'), JSON.stringify({ name: 'Studio Desk', enabled: 'yes' }));
    const next = startService(c, { args: ['--name', 'Laptop'] });
    try {
      assert.equal((await next.events.next('ready')).name, 'Laptop');
    } finally {
      await next.stop();
    }
  }));
