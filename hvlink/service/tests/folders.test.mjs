// The computer's folders as a phone browses them, new folders and session folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { asker, enable, installCopy, pairedPhone, removeCopy, startService } from './harness.mjs';

let copy;
let svc;
let p;
let ask;
let home;
before(async () => {
  copy = installCopy();
  home = path.join(copy.dir, 'home');
  svc = startService(copy);
  p = await pairedPhone(svc, await enable(svc), path.join(copy.dir, 'phone'));
  ask = asker(p);
});
after(async () => {
  await svc.stop();
  removeCopy(copy);
});


test('places, and a listing of folders only in file-manager order', async () => {
  const pics = path.join(home, 'Pictures');
  for (const d of ['B', 'a10', 'a9', '.hidden', 'Photos.photoslibrary', 'Tool.app']) fs.mkdirSync(path.join(pics, d), { recursive: true });
  fs.writeFileSync(path.join(pics, 'x.jpg'), 'x');
  const places = await ask('places', {});
  assert.equal(places.home, home);
  assert.deepEqual(places.places.map((e) => e.name), ['Home', 'Pictures']);
  assert.deepEqual([places.favorites, places.recent], [[], []]);
  assert.deepEqual((await ask('list', { path: pics })).map((e) => e.name), ['a9', 'a10', 'B']);
  assert.deepEqual((await ask('list', [])).map((e) => e.name), ['Pictures'], 'no path: the home folder');
  assert.equal((await ask('list', { path: '/etc' })).error, 'folder not allowed');
  assert.equal((await ask('list', { path: path.join(pics, 'nope') })).error, `Can't read ${path.join(pics, 'nope')} on this computer: check the folder's permissions.`);

  assert.deepEqual(await ask('stat', { path: pics }), { exists: true, isDir: true, readable: true, writable: true });
  const none = { exists: false, isDir: false, readable: false, writable: false };
  assert.deepEqual(await ask('stat', { path: path.join(pics, 'nope') }), none);
  assert.deepEqual(await ask('stat', { path: '/etc' }), none, 'a folder the phone may not name looks absent');
});

test('new folders and sessions, and the recent parents', async () => {
  const pics = path.join(home, 'Pictures');
  assert.equal((await ask('mkdir', { name: 'x' })).error, 'no folder');
  assert.equal((await ask('mkdir', { parent: pics, name: ' ../New ' })).path, path.join(pics, 'New Folder'));
  assert.equal((await ask('mkdir', { parent: pics, name: '2026/12' })).path, path.join(pics, '202612'));
  assert.match((await ask('mkdir', { parent: pics, name: '2026/12' })).error, /exists/);
  assert.equal((await ask('mkdir', { parent: path.join(home, '.config'), name: 'autostart' })).error, 'folder not allowed');

  const shoots = path.join(pics, 'Shoots');
  const made = await ask('newSession', { dir: shoots, name: 'Kim', folders: { capture: 'RAW' } });
  assert.deepEqual(made, {
    path: path.join(shoots, 'Kim'),
    capture: path.join(shoots, 'Kim', 'RAW'),
    folders: { capture: 'RAW', selects: 'Selects', output: 'Output', trash: 'Trash' },
  });
  const file = JSON.parse(fs.readFileSync(path.join(shoots, 'Kim', 'Kim.hvs'), 'utf8'));
  assert.equal(file.app, 'halvane');
  assert.equal(file.folders.capture, 'RAW');
  assert.equal((await svc.events.next('sessionCreated')).path, path.join(shoots, 'Kim'));
  assert.equal((await ask('newSession', { dir: shoots, name: 'Kim' })).error, '같은 이름의 세션이 이미 있어요');

  for (let i = 0; i < 9; i++) await ask('newSession', { dir: path.join(pics, `P${i}`) });
  const recent = (await ask('places', {})).recent;
  assert.deepEqual(recent, [8, 7, 6, 5, 4, 3, 2, 1].map((i) => path.join(pics, `P${i}`)));
});
