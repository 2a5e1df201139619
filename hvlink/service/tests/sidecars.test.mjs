// Side-folder sync: the phone lists, reads and writes a folder's sidecars; the newer copy wins.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { asker, enable, installCopy, pairedPhone, removeCopy, startService } from './harness.mjs';

let copy;
let svc;
let p;
let ask;
let dir;
before(async () => {
  copy = installCopy();
  dir = path.join(copy.dir, 'home', 'Pictures', 'Shoot');
  svc = startService(copy);
  p = await pairedPhone(svc, await enable(svc), path.join(copy.dir, 'phone'));
  ask = asker(p);
});
after(async () => {
  await svc.stop();
  removeCopy(copy);
});

const b64 = (s) => Buffer.from(s).toString('base64');

test('listing marks the folder and shows sidecars and preview keys only', async () => {
  assert.deepEqual(await ask('scList', { dir }), []);
  const side = path.join(dir, '.halvane');
  assert.equal(fs.statSync(path.join(side, '.phone')).size, 0);
  fs.writeFileSync(path.join(side, 'IMG_1.CR3.json'), '{}');
  fs.writeFileSync(path.join(side, 'IMG_1.CR3.phone.key'), 'k1');
  fs.writeFileSync(path.join(side, 'IMG_1.CR3.phone.jpg'), 'jpeg');
  const items = (await ask('scList', { dir })).sort((a, b) => a.name.localeCompare(b.name));
  assert.deepEqual(items.map((i) => [i.name, i.key]), [['IMG_1.CR3.json', undefined], ['IMG_1.CR3.phone.key', 'k1']]);
  assert.deepEqual(await ask('scList', { dir: path.join(copy.dir, 'home', '.config') }), []);
  assert.ok(!fs.existsSync(path.join(copy.dir, 'home', '.config', '.halvane')));

  const big = Buffer.alloc(4194304, 1);
  fs.writeFileSync(path.join(side, 'big.phone.jpg'), big);
  assert.equal(Buffer.from((await ask('scGet', { dir, name: 'big.phone.jpg' })).data, 'base64').length, big.length);
  fs.writeFileSync(path.join(side, 'huge.phone.jpg'), Buffer.alloc(5000000));
  assert.equal((await ask('scGet', { dir, name: 'huge.phone.jpg' })).error, 'no settings');
  assert.equal((await ask('scGet', { dir, name: 'none.json' })).error, 'no settings');
  fs.symlinkSync('/etc/hostname', path.join(side, 'link.json'));
  assert.equal((await ask('scGet', { dir, name: 'link.json' })).error, 'no settings', 'links are not followed');
});

test('the newer copy wins and the replaced one goes to the history', async () => {
  const side = path.join(dir, '.halvane');
  const file = path.join(side, 'IMG_2.CR3.json');
  assert.equal((await ask('scPut', { dir, name: 'notes.txt', data: b64('{}'), mtime: 1 })).error, 'bad settings');
  assert.equal((await ask('scPut', { dir, name: 'a.json', data: 'e30=\n', mtime: 1 })).error, 'bad settings');
  assert.equal((await ask('scPut', { dir, name: 'a.json', data: b64('{}'), mtime: '1' })).error, 'bad settings');

  assert.deepEqual(await ask('scPut', { dir, name: 'IMG_2.CR3.json', data: b64('{"rating":1}'), mtime: 1700000000000 }), { kept: true, mtime: 1700000000000 });
  assert.equal((await svc.events.next('settings')).path, file);
  assert.equal(fs.statSync(file).mtimeMs, 1700000000000);

  assert.deepEqual(await ask('scPut', { dir, name: 'IMG_2.CR3.json', data: b64('{"rating":0}'), mtime: 1600000000000 }), { kept: false, mtime: 1700000000000 });
  assert.equal(fs.readFileSync(file, 'utf8'), '{"rating":1}');
  assert.deepEqual(await ask('scPut', { dir, name: 'IMG_2.CR3.json', data: b64('{"rating":1}'), mtime: 1800000000000 }), { kept: true, mtime: 1700000000000 });
  assert.equal(svc.events.all('settings').length, 1, 'nothing written, nothing told');

  assert.deepEqual(await ask('scPut', { dir, name: 'IMG_2.CR3.json', data: b64('{"rating":5}'), mtime: 1800000000000 }), { kept: true, mtime: 1800000000000 });
  assert.equal(fs.readFileSync(file, 'utf8'), '{"rating":5}');
  assert.equal(fs.readFileSync(path.join(side, '.history', 'IMG_2.CR3.json.1700000000000'), 'utf8'), '{"rating":1}');
  assert.equal((await ask('scPut', { dir: '/etc', name: 'x.json', data: b64('{}'), mtime: 1 })).error, 'folder not allowed');
});
