// Files from the phone: put, chunks, resume, names, and the folders a phone may write to.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { enable, installCopy, pairedPhone, removeCopy, startService } from './harness.mjs';

let copy;
let svc;
let port;
let home;
let p;
before(async () => {
  copy = installCopy();
  home = path.join(copy.dir, 'home');
  svc = startService(copy);
  port = await enable(svc);
  p = await pairedPhone(svc, port, path.join(copy.dir, 'phone'));
});
after(async () => {
  await svc.stop();
  removeCopy(copy);
});

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
let nextId = 100;
const put = (args) => p.request('put', args, nextId++);
// What the phone hears about uploads it drives chunk by chunk itself.
const told = (t) => p.events.next('message', (e) => e.msg.t === t).then((e) => e.msg);

test('a 5 MiB file dropped half-way resumes where it stopped, and lands whole', async () => {
  const data = crypto.randomBytes(5 * 1024 * 1024);
  const dir = path.join(home, 'Pictures', 'Shoot');
  const first = await pairedPhone(svc, port, path.join(copy.dir, 'dropper'));
  const reply = await first.request('put', { dir, name: 'IMG_0001.HEIC', size: data.length, sha256: sha(data) }, 1);
  assert.deepEqual(reply.result, { xid: 1, offset: 0 });
  for (let off = 0; off < 2 * 1048576; off += 1048576) first.sendChunk({ xid: 1, off }, data.subarray(off, off + 1048576));
  await first.request('ping');
  first.close();
  await svc.events.next('disconnected', (e) => e.peer.dev === first.dev);
  assert.equal(fs.statSync(path.join(dir, '.incoming', 'IMG_0001.HEIC.part')).size, 2 * 1048576);

  const stored = await p.upload({ dir, name: 'IMG_0001.HEIC', data, id: 2 });
  assert.equal((await svc.events.next('log', (e) => e.msg.startsWith('resuming'))).msg, `resuming IMG_0001.HEIC at 2097152 of ${data.length}`);
  assert.equal(stored.t, 'stored');
  assert.equal(stored.path, path.join(dir, 'IMG_0001.HEIC'));
  assert.deepEqual(Object.keys(stored.mac).sort(), ['sha', 'sync', 'write']);
  assert.ok(fs.readFileSync(stored.path).equals(data));
  assert.ok(!fs.existsSync(path.join(dir, '.incoming')), 'the empty staging folder goes');
  const incoming = await svc.events.next('incoming');
  assert.equal(incoming.size, data.length);
  assert.equal(incoming.sha256, sha(data));
  assert.ok(svc.events.all('progress').length >= 1);

  // The same file again is not sent: an immediate "stored" without "mac".
  const again = await p.upload({ dir, name: 'IMG_0001.HEIC', data, id: 3 });
  assert.equal(again.path, stored.path);
  assert.equal(again.mac, undefined);
  // Another file of that name lands beside it.
  const other = await p.upload({ dir, name: 'IMG_0001.HEIC', data: Buffer.from('other'), id: 4 });
  assert.equal(other.path, path.join(dir, 'IMG_0001-1.HEIC'));
});

test('bad puts, wrong offsets, bad digests, empty files and cleaned names', async () => {
  const dir = path.join(home, 'Pictures', 'Cases');
  for (const args of [
    { dir, name: 'a', size: -1, sha256: sha('') },
    { dir, name: 'a', size: 1.5, sha256: sha('') },
    { dir, name: 'a', size: '3', sha256: sha('') },
    { dir, name: 'a', sha256: sha('') },
    { name: 'a', size: 0, sha256: sha('') },
  ]) {
    assert.equal((await put(args)).error, 'bad put', JSON.stringify(args));
  }
  p.sendJSON({ t: 'req', id: 'text', op: 'put', args: { dir, name: 'a', size: 0, sha256: sha('') } });
  assert.equal((await p.events.next('message', (e) => e.msg.id === 'text')).msg.error, 'bad id');

  const empty = await p.upload({ dir, name: '  a/b:c\n.jpg ', data: Buffer.alloc(0), id: 10 });
  assert.equal(empty.path, path.join(dir, 'abc.jpg'));
  assert.equal(fs.statSync(empty.path).size, 0);
  const hidden = await p.upload({ dir, name: ' ../x ', data: Buffer.from('x'), id: 11 });
  assert.equal(hidden.path, path.join(dir, 'photo'));
  assert.equal(fs.statSync(hidden.path).mode & 0o111, 0, 'never executable');

  const wrong = await put({ dir, name: 'w.bin', size: 4, sha256: sha('abcd') });
  p.sendChunk({ xid: wrong.result.xid, off: 2 }, Buffer.from('cd'));
  assert.equal((await told('putFail')).error, 'out of order (2 != 0)');
  p.sendChunk({ xid: wrong.result.xid, off: 0 }, Buffer.from('abcd'));
  assert.equal((await told('stored')).path, path.join(dir, 'w.bin'));

  const mismatch = await put({ dir, name: 'm.bin', size: 4, sha256: sha('dcba') });
  p.sendChunk({ xid: mismatch.result.xid, off: 0 }, Buffer.from('abcd'));
  assert.equal((await told('putFail')).error, 'sha256 mismatch');
  assert.ok(!fs.existsSync(path.join(dir, 'm.bin')));
  assert.ok(!fs.existsSync(path.join(dir, '.incoming', 'm.bin.part')));
});

test('one staging file, one upload: a second phone sending the same name is busy', async () => {
  const dir = path.join(home, 'Pictures', 'Busy');
  const q = await pairedPhone(svc, port, path.join(copy.dir, 'second'));
  const a = await put({ dir, name: 'same.jpg', size: 10, sha256: sha('0123456789') });
  assert.equal(a.ok, true);
  const b = await q.request('put', { dir, name: 'same.jpg', size: 10, sha256: sha('0123456789') }, 1);
  assert.deepEqual([b.ok, b.error], [false, 'busy']);
  p.sendChunk({ xid: a.result.xid, off: 0 }, Buffer.from('0123456789'));
  await told('stored');
  // A transfer id given to another file frees the name it held.
  const held = await put({ dir, name: 'held.jpg', size: 3, sha256: sha('abc') });
  const moved = await p.request('put', { dir, name: 'other.jpg', size: 3, sha256: sha('abc') }, held.result.xid);
  assert.equal(moved.ok, true);
  const freed = await q.upload({ dir, name: 'held.jpg', data: Buffer.from('abc'), id: 3 });
  assert.equal(freed.path, path.join(dir, 'held.jpg'));
  // Once the first is done the name is free again (and lands beside it).
  const c = await q.upload({ dir, name: 'same.jpg', data: Buffer.from('other'), id: 2 });
  assert.equal(c.path, path.join(dir, 'same-1.jpg'));
  q.close();
});

test('a phone writes only into the photographer\'s folders', async () => {
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.mkdirSync(path.join(home, 'Pictures'), { recursive: true });
  fs.symlinkSync(path.join(home, '.config'), path.join(home, 'Pictures', 'cfg'));
  const refused = [
    path.join(home, '.config', 'autostart'),
    `${home}/Pictures/../.ssh`,
    path.join(home, 'Pictures', 'cfg', 'autostart'),
    '/etc',
    '/tmp',
    'Pictures',
    `${home}/Pictures/a\u0000b`,
    `${home}/./Pictures`,
  ];
  for (const dir of refused) {
    const r = await put({ dir, name: 'evil.desktop', size: 1, sha256: sha('x') });
    assert.deepEqual([r.ok, r.error], [false, 'folder not allowed'], dir);
  }
  assert.ok(!fs.existsSync(path.join(home, '.config', 'autostart')));
  const ok = await p.upload({ dir: path.join(home, 'Pictures', 'new', 'x'), name: 'y.jpg', data: Buffer.from('y'), id: 20 });
  assert.equal(ok.path, path.join(home, 'Pictures', 'new', 'x', 'y.jpg'));
});
