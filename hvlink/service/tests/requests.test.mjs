// What a ready phone asks and relays, and the computer's camera as phones see it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { enable, installCopy, pairedPhone, removeCopy, sleep, startService } from './harness.mjs';

let copy;
let svc;
let port;
before(async () => {
  copy = installCopy();
  svc = startService(copy);
  port = await enable(svc);
});
after(async () => {
  await svc.stop();
  removeCopy(copy);
});

test('requests get exactly one reply each, with the id they carried', async () => {
  const p = await pairedPhone(svc, port, path.join(copy.dir, 'p1'));
  p.sendJSON({ t: 'req', op: 'ping' });
  assert.deepEqual((await p.events.next('message')).msg, { t: 'res', id: 0, ok: true, result: {} });
  p.sendJSON({ t: 'req', id: { any: ['id'] }, args: [] });
  const missing = (await p.events.next('message')).msg;
  assert.deepEqual(missing, { t: 'res', id: { any: ['id'] }, ok: false, error: 'unknown op ' });
  const info = await p.request('info', [], 'x');
  assert.equal(info.result.version, 1);
  assert.equal(info.result.defaultSessionDir, path.join(copy.dir, 'home', 'Pictures', 'Halvane Studio'));
  assert.match(info.result.dev, /^[0-9a-f]{32}$/);
  // Anything else gets no answer at all.
  p.sendJSON({ t: 'hello?' });
  p.sendJSON({ x: 1 });
  assert.equal((await p.request('ping')).ok, true);
  assert.equal(p.events.all('message').length, 2);
  p.close();
});

test('camera messages reach the app; the computer camera reaches the phones that asked', async () => {
  const p = await pairedPhone(svc, port, path.join(copy.dir, 'p2'));
  p.camState();
  assert.equal((await svc.events.next('camState')).state, null);
  p.camErr();
  assert.equal((await svc.events.next('camErr')).msg, '');
  p.camFrame({ seq: 3, data: Buffer.from('jpeg!') });
  assert.deepEqual(await svc.events.next('camFrame'), { ev: 'camFrame', dev: p.dev, seq: 3, ms: 0, at: 0, jpeg: Buffer.from('jpeg!').toString('base64') });

  p.macCamCmd({ op: 'live', on: true, dev: 'not me', ev: 'nope' });
  assert.deepEqual(await svc.events.next('macCamLive'), { ev: 'macCamLive', on: true });
  const cmd = await svc.events.next('macCamCmd');
  assert.deepEqual(cmd, { ev: 'macCamCmd', dev: p.dev, op: 'live', on: true });

  svc.send({ cmd: 'macCamFrame', jpeg: 'not base64!', seq: 1 });
  svc.send({ cmd: 'macCamFrame', jpeg: Buffer.from('frame').toString('base64'), seq: 2, ms: 40 });
  const frame = await p.events.next('chunk');
  assert.deepEqual(frame.header, { t: 'macCamFrame', seq: 2, ms: 40 });
  assert.equal(p.events.all('chunk').length, 1, 'the bad frame sent nothing');

  svc.send({ cmd: 'cam', dev: p.dev, op: 'shoot' });
  assert.deepEqual((await p.events.next('message', (e) => e.msg.t === 'camCmd')).msg, { t: 'camCmd', op: 'shoot' });
  svc.send({ cmd: 'macCamErr', msg: 'lens cap' });
  assert.deepEqual((await p.events.next('message', (e) => e.msg.t === 'macCamErr')).msg, { t: 'macCamErr', msg: 'lens cap' });

  // A phone that connects while the camera has a state hears it at once.
  svc.send({ cmd: 'macCam', state: { mode: 'photo' } });
  assert.deepEqual((await p.events.next('message', (e) => e.msg.t === 'macCamState')).msg.state, { mode: 'photo' });
  const q = await pairedPhone(svc, port, path.join(copy.dir, 'q'));
  if (!q.events.list.some((e) => e.ev === 'message' && e.msg.t === 'macCamState')) await q.events.next('message', (e) => e.msg.t === 'macCamState');

  // Live view ends when the phone says so (once), or when it leaves.
  p.macCamCmd({ op: 'live' });
  assert.equal((await svc.events.next('macCamLive')).on, false);
  p.macCamCmd({ op: 'live' });
  p.macCamCmd({ op: 'live', on: true });
  assert.equal((await svc.events.next('macCamLive')).on, true);
  p.close();
  assert.equal((await svc.events.next('macCamLive')).on, false);
  await sleep(100);
  assert.equal(svc.events.all('macCamLive').length, 4);
  q.close();
});
