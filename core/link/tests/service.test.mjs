// The phone-link client in the real program: the headless host answers the link commands over
// its development transport, with the built hvlink as its child (or a login item the test
// starts), a stand-in systemctl, our phone simulator, and everything in a home of its own.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { call, isolatedHome, sleep, startHost, stopHost } from '../../../web/e2e/harness.mjs';
import { phone } from '../../../hvlink/service/tests/harness.mjs';

const halvane = process.env.HV_HALVANE;
if (!halvane) throw new Error('HV_HALVANE names the built main program');
const appDir = path.dirname(halvane);
const UNIT = 'com.mirelle.halvane.link-agent.service';
const ENDED = '폰 연결 도우미가 끝났어요';

// The link status once `pred` holds for it; fails with the last one after `ms`.
async function until(addr, pred, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const s = await call(addr, 'link_status');
    if (pred(s)) return s;
    if (Date.now() > end) throw new Error(`link status never fit: ${JSON.stringify(s)}`);
    await sleep(100);
  }
}

// Processes whose command line mentions `text`.
function processesWith(text) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
      if (cmd.includes(text) && state !== 'Z') found.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function gone(text, ms = 5000) {
  const end = Date.now() + ms;
  while (processesWith(text).length && Date.now() < end) await sleep(50);
  return processesWith(text).length === 0;
}

async function withHost(home, body) {
  const host = startHost(home.env, [], halvane);
  try {
    const addr = await host.address;
    await body(addr, host);
  } finally {
    if (host.child.exitCode === null) await stopHost(host);
    fs.rmSync(home.temp, { recursive: true, force: true });
  }
}

const stateOf = (home) => path.join(home.temp, 'config', 'halvane', 'link');

test('the first status starts a child that registers the login item; a phone pairs, sends a photo and is unpaired', async () => {
  const home = isolatedHome('hv-link-client-');
  await withHost(home, async (addr, host) => {
    const first = await call(addr, 'link_status', { start: false });
    assert.equal(first.available, true);
    assert.equal(first.running, true, 'start false changes nothing');
    assert.equal(first.background, false);
    assert.ok(first.log.includes('login item not used (notRegistered): the helper runs with the app'), first.log.join('\n'));
    assert.equal(processesWith(`--state\0${stateOf(home)}`).length, 1);

    // The registrar, through hvlink, asks the user manager once and switches the item on.
    const ready = await until(addr, (s) => s.agent === 'enabled' && s.me);
    const calls = home.systemctlCalls();
    assert.ok(calls.includes(`--user enable ${UNIT}`), calls.join('\n'));
    assert.ok(calls.includes(`--user start ${UNIT}`), calls.join('\n'));
    const unit = fs.readFileSync(path.join(home.temp, 'config', 'systemd', 'user', UNIT), 'utf8');
    assert.ok(unit.includes(`ExecStart="${path.join(appDir, 'hvlink-agent')}" --agent --state "${stateOf(home)}"`), unit);
    assert.equal(ready.me.enabled, true, 'every attach enables discovery');

    // Pairing: the code both sides show, the phone's match, then the photographer's Allow.
    const p = phone(ready.me.port, path.join(home.temp, 'phone'));
    const shown = await p.events.next('pair');
    const code = await until(addr, (s) => s.pair && s.pair.code === shown.code);
    p.typeCode(shown.code);
    await until(addr, (s) => s.pair && s.pair.phoneOk === true);
    const dev = code.pair.peer.dev;
    await assert.rejects(call(addr, 'link_pair', { dev, code: shown.code }), /missing arg 'allow'/);
    await call(addr, 'link_pair', { dev, code: shown.code, allow: true });
    await p.events.next('ready');
    const paired = await until(addr, (s) => s.peers.some((x) => x.dev === dev && x.online === true));
    assert.equal(paired.pair, null);
    assert.equal(paired.peers.find((x) => x.dev === dev).name, 'Sim Phone');

    // A photo: the long poll wakes with it, and it is on disk.
    const before = await call(addr, 'link_wait', { after: -1 });
    const waiting = call(addr, 'link_wait', { after: before.events });
    const data = crypto.randomBytes(300 * 1024);
    const dir = path.join(home.temp, 'Pictures', 'From phone');
    const stored = await p.upload({ dir, name: 'IMG_0001.JPG', data, id: 1 });
    const woke = await waiting;
    assert.equal(woke.files, before.files + 1);
    assert.equal(woke.incoming[0].name, 'IMG_0001.JPG');
    assert.equal(woke.incoming[0].path, path.join(dir, 'IMG_0001.JPG'));
    assert.ok(fs.readFileSync(stored.path).equals(data));

    const unpaired = await call(addr, 'link_unpair', { dev });
    assert.equal(unpaired.peers.some((x) => x.dev === dev), false);
    await p.events.next('end');
    assert.equal((await until(addr, (s) => s.seq > unpaired.seq)).peers.some((x) => x.dev === dev), false);

    // At exit the child quits on its own and hands the link to the login item.
    home.systemctlCalls();
    fs.rmSync(home.env.HV_STUB_SYSTEMCTL_LOG, { force: true });
    await stopHost(host);
    assert.ok(await gone(`--state\0${stateOf(home)}`), 'the child ended with the program');
    assert.ok(home.systemctlCalls().includes(`--user start ${UNIT}`), 'handed over');
  });
});

test('a killed child leaves its reason and the back-off; after 5 s the next status starts another', async () => {
  const home = isolatedHome('hv-link-killed-');
  await withHost(home, async (addr) => {
    const started = Date.now();
    const first = await call(addr, 'link_status');
    assert.equal(first.running, true);
    const [pid] = processesWith(`--state\0${stateOf(home)}`);
    process.kill(pid, 'SIGKILL');
    // The exit is seen by the status (the child is reaped) or by the reader (the end of its
    // output); the reason is the reader's.
    const lost = await until(addr, (s) => s.error === ENDED);
    assert.equal(lost.running, false);
    assert.ok(lost.peers.every((x) => x.online === false));
    assert.ok(Date.now() - started < 4500, 'still within the back-off');
    assert.equal(processesWith(`--state\0${stateOf(home)}`).length, 0, 'no new child within 5 s');
    await sleep(Math.max(0, started + 5200 - Date.now()));
    const again = await call(addr, 'link_status');
    assert.equal(again.running, true);
    assert.equal(again.error, null);
    assert.equal(processesWith(`--state\0${stateOf(home)}`).length, 1);
  });
});

test('a login item already running is joined, and link_enable false stops it and switches it off', async () => {
  const home = isolatedHome('hv-link-agent-');
  const state = stateOf(home);
  fs.mkdirSync(state, { recursive: true, mode: 0o700 });
  // Registered as the app would have it, and started the way the user manager starts it.
  assert.equal(JSON.parse(spawnSync(path.join(appDir, 'hvlink-register'), ['on'], { env: home.env, encoding: 'utf8' }).stdout).status, 'enabled');
  const agent = spawn(path.join(appDir, 'hvlink-agent'), ['--agent', '--state', state], { env: home.env, stdio: 'ignore' });
  const exited = new Promise((resolve) => agent.on('exit', (code) => resolve(code)));
  try {
    for (let i = 0; i < 100 && !fs.existsSync(path.join(state, 'hvlink.sock')); i++) await sleep(50);
    await withHost(home, async (addr) => {
      const joined = await until(addr, (s) => s.me);
      assert.equal(joined.background, true);
      assert.equal(joined.running, true);
      assert.equal(joined.agent, 'enabled');
      assert.deepEqual(joined.log.filter((l) => l.startsWith('login item not used')), [], 'no child of its own');
      assert.equal(processesWith(`--state\0${state}`).length, 1, 'only the login item');

      const off = await call(addr, 'link_enable', { on: false });
      assert.equal(off.running, false);
      assert.equal(off.background, false);
      assert.equal(off.agent, 'notRegistered');
      assert.equal(await exited, 0);
      assert.ok(home.systemctlCalls().includes(`--user disable --now ${UNIT}`));
    });
  } finally {
    if (agent.exitCode === null) agent.kill('SIGKILL');
  }
});

// A home whose HALVANE_LINK is a service that writes its pid and then ignores its input.
function stubbornHome(prefix) {
  const home = isolatedHome(prefix);
  const fake = path.join(home.temp, 'stubborn-hvlink');
  const pidFile = path.join(home.temp, 'stubborn.pid');
  fs.writeFileSync(
    fake,
    `#!/bin/sh\nif [ "$1" = "--register" ]; then echo '{"ev":"agent","status":"enabled"}'; exit 0; fi\necho $$ > '${pidFile}'\nexec sleep 600\n`,
    { mode: 0o755 },
  );
  home.env.HALVANE_LINK = fake;
  return { home, pidFile };
}

// The pid the stub wrote, once it is written whole.
async function pidIn(file) {
  for (;;) {
    const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    if (/^\d+\n$/.test(text)) return Number(text);
    await sleep(20);
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('link_enable true asks the child to quit for the login item; one that does not is killed after 3 s', async () => {
  const { home, pidFile } = stubbornHome('hv-link-enable-');
  await withHost(home, async (addr) => {
    assert.equal((await call(addr, 'link_status')).running, true);
    const old = await pidIn(pidFile);
    fs.rmSync(pidFile);
    const t0 = Date.now();
    // Meanwhile the status poll meets the back-off instead of starting a second child.
    const during = sleep(1000).then(() => call(addr, 'link_status'));
    const on = await call(addr, 'link_enable', { on: true });
    const took = Date.now() - t0;
    assert.ok(took >= 2900 && took < 8000, `took ${took} ms`);
    assert.equal((await during).running, false);
    assert.equal(alive(old), false, 'the old child was killed');
    assert.equal(on.running, true, 'and a new one started');
    assert.notEqual(await pidIn(pidFile), old);
  });
});

test('a service that ignores "quit" is killed when the program exits', async () => {
  const { home, pidFile } = stubbornHome('hv-link-stubborn-');
  await withHost(home, async (addr, host) => {
    const s = await call(addr, 'link_status');
    assert.equal(s.running, true);
    const pid = await pidIn(pidFile);
    const t0 = Date.now();
    await stopHost(host);
    assert.ok(Date.now() - t0 >= 700, 'it was given its time');
    assert.equal(alive(pid), false);
  });
});

test('from under /opt/, a login item that runs another hvlink is restarted, then stopped, and our own child takes over', async (t) => {
  // /opt/ of a mount namespace of the test's own, holding the built programs.
  const probe = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', 'mount -t tmpfs none /opt'], { stdio: 'ignore' });
  if (probe.status !== 0) {
    t.skip('no mount namespace for a private /opt on this machine');
    return;
  }
  const home = isolatedHome('hv-link-takeover-');
  const state = stateOf(home);
  fs.mkdirSync(state, { recursive: true, mode: 0o700 });
  const wrapper = path.join(home.temp, 'installed-halvane');
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\nexec unshare -m --propagation private sh -c 'mount -t tmpfs none /opt && mkdir /opt/halvane && mount --bind "$0" /opt/halvane && exec /opt/halvane/halvane "$@"' '${appDir}' "$@"\n`,
    { mode: 0o755 },
  );
  const agent = spawn(path.join(appDir, 'hvlink-agent'), ['--agent', '--state', state], { env: home.env, stdio: 'ignore' });
  const exited = new Promise((resolve) => agent.on('exit', (code) => resolve(code)));
  const host = startHost(home.env, [], wrapper);
  try {
    for (let i = 0; i < 100 && !fs.existsSync(path.join(state, 'hvlink.sock')); i++) await sleep(50);
    const addr = await host.address;
    const s = await call(addr, 'link_status');
    assert.equal(s.running, true);
    assert.equal(s.background, false);
    assert.ok(s.log.includes(`login item still runs ${path.join(appDir, 'hvlink')} after a restart - stopped; this app's helper takes over`), s.log.join('\n'));
    assert.ok(home.systemctlCalls().includes(`--user restart ${UNIT}`));
    assert.equal(await exited, 0, 'the other login item was stopped');
    const ready = await until(addr, (x) => x.me);
    assert.equal(ready.running, true);
    assert.equal(processesWith(`/opt/halvane/hvlink\0--state\0${state}`).length, 1, 'our own child');
  } finally {
    if (host.child.exitCode === null) await stopHost(host);
    if (agent.exitCode === null) agent.kill('SIGKILL');
    fs.rmSync(home.temp, { recursive: true, force: true });
  }
});
