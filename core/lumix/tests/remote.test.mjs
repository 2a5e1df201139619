// The Wi-Fi remote in the real program: the headless host answers the remote's commands,
// talking to the camera simulator on 127.0.0.1, in a home of its own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { call, isolatedHome, sleep, startHost, stopHost, TINY_JPEG } from '../../../web/e2e/harness.mjs';

const halvane = process.env.HV_HALVANE;
if (!halvane) throw new Error('HV_HALVANE names the built main program');
const here = path.dirname(fileURLToPath(import.meta.url));

// The simulator with `scenario`; resolves {cam, pictures, record(), stop()} once it listens.
async function startCamera(home, scenario) {
  const file = path.join(home.temp, 'scenario.json');
  fs.writeFileSync(file, JSON.stringify(scenario));
  const child = spawn('python3', [path.join(here, 'lumix_sim.py'), '--scenario', file], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the simulator ended with ${code}`)));
  });
  const ports = JSON.parse(line);
  const record = async () => (await fetch(`http://127.0.0.1:${ports.cam}/sim/record`)).json();
  const stop = () =>
    new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    });
  return { ...ports, record, stop };
}

// A binary reply, or null for an error.
async function callBytes({ port, token }, cmd) {
  const r = await fetch(`http://127.0.0.1:${port}/api/${cmd}`, {
    method: 'POST',
    headers: { 'x-hv-token': token, 'content-type': 'application/json' },
    body: '{}',
  });
  return r.ok ? Buffer.from(await r.arrayBuffer()) : null;
}

async function until(what, probe, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await sleep(100);
  }
}

test('connect, shutter, new pictures, live view, settings and disconnect against the simulator', async () => {
  const home = isolatedHome('hv-lumix-');
  const folder = path.join(home.temp, 'capture');
  fs.mkdirSync(folder);
  const camera = await startCamera(home, {
    card: ['P1000001', 'P1000002'],
    pairing: ['err_param', 'ok,sim-camera,1'],
    sd_busy: 2,
    frame_b64: TINY_JPEG.toString('base64'),
  });
  const host = startHost(home.env, [], halvane);
  try {
    const addr = await host.address;
    const cam = `127.0.0.1:${camera.cam}`;

    assert.deepEqual(await call(addr, 'lumix_connect', { host: cam, folder }), { host: cam, items: 2, ok: true });
    // What was on the card is known: nothing to fetch.
    assert.deepEqual(await call(addr, 'lumix_sync'), { files: [] });

    const shot = await call(addr, 'lumix_capture');
    const saved = path.join(folder, 'DO1000100.RW2');
    assert.deepEqual(shot, { files: [saved], ok: true });
    assert.equal(fs.readFileSync(saved, 'utf8'), 'RW2 of P1000100');
    assert.deepEqual(fs.readdirSync(folder), ['DO1000100.RW2']);

    const record = await camera.record();
    const q = record.queries;
    assert.match(q[0], /^mode=accctrl&type=req_acc&value=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}&value2=halvane$/);
    assert.equal(q[1], 'mode=accctrl&type=req_acc&value=0&value2=halvane');
    assert.ok(q.indexOf('mode=camcmd&value=capture') < q.indexOf('mode=camcmd&value=capture_cancel'), q.join('\n'));
    // Every listing ran in playback mode, and the camera went back to recording after it.
    assert.ok(record.browse.length >= 3);
    for (const b of record.browse) assert.equal(b.mode, 'play');
    const headers = Object.fromEntries(record.browse[0].headers.map(([k, v]) => [k.toLowerCase(), v]));
    assert.equal(headers.soapaction, '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"');
    assert.equal(headers['user-agent'], 'Panasonic Android/1 DM-CP');
    assert.match(record.browse[0].body, /<StartingIndex>0<\/StartingIndex><RequestedCount>100<\/RequestedCount>/);
    assert.equal(q.at(-1), 'mode=camcmd&value=recmode');
    assert.deepEqual(record.fetched, ['/DO1000100.RW2']);

    assert.deepEqual(await call(addr, 'lumix_stream', { on: true }), { ok: true });
    const frame = await until('a live view frame', () => callBytes(addr, 'lumix_frame'));
    assert.deepEqual(frame, TINY_JPEG);

    const status = await call(addr, 'lumix_status');
    assert.equal(status.connected, true);
    assert.equal(status.streaming, true);
    assert.equal(status.host, cam);
    assert.equal(status.folder, folder);
    assert.ok(status.log.includes('saved DO1000100.RW2'), status.log.join('\n'));
    assert.ok(status.log.includes('accctrl: ok,sim-camera,1'), status.log.join('\n'));

    const state = await call(addr, 'lumix_state');
    assert.equal(state.ok, true);
    assert.equal(state.batt, '3/3');
    assert.equal(state.remain, '812');

    const settings = await call(addr, 'lumix_settings');
    assert.deepEqual(
      settings.items.map((i) => [i.key, i.current]),
      [['shutter', '2048/256'], ['iso', '200']],
    );
    assert.deepEqual(settings.items[1].choices, ['auto', '100', '200', '400']);
    assert.equal(settings.items[0].choices.length, 43);
    assert.deepEqual(await call(addr, 'lumix_set', { name: 'iso', value: '400' }), { ok: true });
    await assert.rejects(call(addr, 'lumix_set', { name: 'iso', value: '400&mode=x' }), /bad setting/);
    assert.deepEqual(await call(addr, 'lumix_af'), { ok: true });

    assert.deepEqual(await call(addr, 'lumix_disconnect'), { ok: true });
    const after = await call(addr, 'lumix_status');
    assert.equal(after.connected, false);
    assert.equal(after.streaming, false);
    await until('the stop request', async () => (await camera.record()).queries.includes('mode=stopstream'));
    const last = await camera.record();
    assert.ok(last.queries.includes('mode=setsetting&type=iso&value=400'));
    assert.ok(!last.queries.some((x) => x.includes('400&mode=x')));
    assert.ok(last.queries.includes('mode=getstate'), 'the keep-alive or the card wait asked for the state');
  } finally {
    if (host.child.exitCode === null) await stopHost(host);
    await camera.stop();
    fs.rmSync(home.temp, { recursive: true, force: true });
  }
});
