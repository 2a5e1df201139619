// The registrar and the launcher on a stand-in systemctl: copies of both in a folder whose name
// has a blank and a "%", a home of their own, and a recorder of every systemctl call.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

const appDir = process.env.HV_APP_DIR;
const stubDir = process.env.HV_STUB_SYSTEMCTL_DIR;
if (!appDir || !stubDir) throw new Error('HV_APP_DIR names the built programs, HV_STUB_SYSTEMCTL_DIR the stand-in systemctl');
const UNIT = 'com.mirelle.halvane.link-agent.service';

function install({ agent = true, service = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-login-item-'));
  const bin = path.join(dir, 'Halvane 100% Studio');
  fs.mkdirSync(bin);
  fs.copyFileSync(path.join(appDir, 'hvlink-register'), path.join(bin, 'hvlink-register'));
  fs.chmodSync(path.join(bin, 'hvlink-register'), 0o755);
  if (agent) {
    fs.copyFileSync(path.join(appDir, 'hvlink-agent'), path.join(bin, 'hvlink-agent'));
    fs.chmodSync(path.join(bin, 'hvlink-agent'), 0o755);
  }
  // A service that says how it was started.
  if (service) fs.writeFileSync(path.join(bin, 'hvlink'), '#!/bin/sh\nprintf "%s\\n" "$0" "$@"\n', { mode: 0o755 });
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const env = {
    ...process.env,
    PATH: `${stubDir}:${process.env.PATH}`,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    HV_STUB_SYSTEMCTL_LOG: path.join(dir, 'systemctl.log'),
  };
  delete env.HALVANE_LINK_STATE;
  delete env.HV_STUB_SYSTEMCTL_DOWN;
  return { dir, bin, home, env, unit: path.join(home, '.config', 'systemd', 'user', UNIT) };
}

function register(c, args, extraEnv = {}) {
  const r = spawnSync(path.join(c.bin, 'hvlink-register'), args, { env: { ...c.env, ...extraEnv }, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

// The recorded systemctl calls since the last look.
function calls(c) {
  const log = c.env.HV_STUB_SYSTEMCTL_LOG;
  const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
  fs.rmSync(log, { force: true });
  return text.split('\n').filter(Boolean);
}

test('each verb of the registrar keeps the user unit and reports its state', () => {
  const c = install();
  try {
    const bundle = c.bin;
    const first = register(c, []);
    assert.equal(first, `{"bundle":${JSON.stringify(bundle)},"ev":"agent","status":"notRegistered"}\n`, 'keys in order, one line');
    assert.equal(register(c, ['bogus']), first, 'another verb is status');
    assert.deepEqual(calls(c), [], 'no unit: nothing to ask');

    // handover when not enabled: nothing printed, nothing started.
    assert.equal(register(c, ['handover']), '');
    assert.deepEqual(calls(c), []);

    assert.deepEqual(JSON.parse(register(c, ['on'])), { bundle, ev: 'agent', status: 'enabled' });
    assert.deepEqual(calls(c), [`--user daemon-reload`, `--user enable ${UNIT}`, `--user is-enabled ${UNIT}`, `--user start ${UNIT}`, `--user is-enabled ${UNIT}`]);
    const unit = fs.readFileSync(c.unit, 'utf8');
    const state = path.join(c.home, '.config', 'halvane', 'link');
    const esc = (p) => `"${p.replaceAll('%', '%%')}"`;
    assert.ok(unit.includes(`\nExecStart=${esc(path.join(bundle, 'hvlink-agent'))} --agent --state ${esc(state)}\n`), unit);
    assert.ok(unit.includes('\nRestart=on-abnormal\n'));
    assert.ok(unit.includes('\n[Install]\nWantedBy=default.target\n'));

    // Already enabled: not registered again, but started.
    assert.equal(JSON.parse(register(c, ['on'])).status, 'enabled');
    assert.deepEqual(calls(c).filter((l) => !l.includes('is-enabled')), [`--user start ${UNIT}`]);
    assert.equal(register(c, ['handover']), '');
    assert.deepEqual(calls(c).filter((l) => !l.includes('is-enabled')), [`--user start ${UNIT}`]);

    assert.deepEqual(JSON.parse(register(c, ['off'])), { bundle, ev: 'agent', status: 'notRegistered' });
    assert.deepEqual(calls(c).filter((l) => !l.includes('is-enabled')), [`--user disable --now ${UNIT}`, `--user daemon-reload`]);
    assert.equal(fs.existsSync(c.unit), false);
    assert.deepEqual(JSON.parse(register(c, ['off'])), { bundle, ev: 'agent', status: 'notRegistered' }, 'no error when not registered');
    assert.deepEqual(calls(c), []);
  } finally {
    fs.rmSync(c.dir, { recursive: true, force: true });
  }
});

test('an unreachable user manager is "unknown" with its reason; no launcher is "notFound"', () => {
  const c = install();
  const bare = install({ agent: false });
  try {
    const down = { HV_STUB_SYSTEMCTL_DOWN: '1' };
    const on = JSON.parse(register(c, ['on'], down));
    assert.equal(on.status, 'unknown');
    assert.equal(on.error, 'Failed to connect to bus: No medium found');
    assert.deepEqual(JSON.parse(register(c, ['status'], down)), { ...on });

    assert.equal(JSON.parse(register(bare, ['status'])).status, 'notFound');
    const refused = JSON.parse(register(bare, ['on']));
    assert.equal(refused.status, 'notFound');
    assert.match(refused.error, /no hvlink-agent/);
    assert.equal(fs.existsSync(bare.unit), false);
  } finally {
    fs.rmSync(c.dir, { recursive: true, force: true });
    fs.rmSync(bare.dir, { recursive: true, force: true });
  }
});

test('the state folder the app names goes into the unit, escaped', () => {
  const c = install();
  try {
    const state = path.join(c.dir, 'state $HOME 50%');
    register(c, ['on'], { HALVANE_LINK_STATE: state });
    const unit = fs.readFileSync(c.unit, 'utf8');
    assert.ok(unit.includes(` --state "${state.replaceAll('$', '$$$$').replaceAll('%', '%%')}"\n`), unit);
  } finally {
    fs.rmSync(c.dir, { recursive: true, force: true });
  }
});

test('the launcher becomes the hvlink beside its real file, also through a link; without one, 78', () => {
  const c = install();
  const bare = install({ service: false });
  try {
    const link = path.join(c.dir, 'elsewhere-agent');
    fs.symlinkSync(path.join(c.bin, 'hvlink-agent'), link);
    for (const exe of [path.join(c.bin, 'hvlink-agent'), link]) {
      const r = spawnSync(exe, ['--agent', '--state', '/tmp/x'], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(r.stdout.trim().split('\n'), [path.join(c.bin, 'hvlink'), '--agent', '--state', '/tmp/x']);
    }
    const r = spawnSync(path.join(bare.bin, 'hvlink-agent'), ['--agent'], { encoding: 'utf8' });
    assert.equal(r.status, 78);
    assert.match(r.stderr, /^hvlink-agent: No such file or directory\n$/);
  } finally {
    fs.rmSync(c.dir, { recursive: true, force: true });
    fs.rmSync(bare.dir, { recursive: true, force: true });
  }
});
