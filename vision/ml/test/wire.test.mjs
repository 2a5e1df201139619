// The built sidecar (HV_ML_RUNTIME: the folder holding vision-ml/ and models/) driven through
// its stdin/stdout wire exactly as halvane-vision drives it.
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import * as readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

const runtime = process.env.HV_ML_RUNTIME;
const main = runtime && path.join(runtime, 'vision-ml', 'main.js');
const models = runtime && path.join(runtime, 'models');
const built = !!main && fs.existsSync(main);

// Each shipped model with an input of the size it was made for, the outputs it must give.
const MODELS = [
  { model: 'selfie', dtype: 'float32', shape: [1, 256, 256, 3], outputs: [[1, 256, 256, 1]] },
  { model: 'movenet-multipose', dtype: 'int32', shape: [1, 256, 256, 3], outputs: [[1, 6, 56]] },
  { model: 'blazeface-back', dtype: 'float32', shape: [1, 256, 256, 3], outputs: null },
  { model: 'facemesh-attention', dtype: 'float32', shape: [1, 192, 192, 3], outputs: null },
  { model: 'handlandmark-full', dtype: 'float32', shape: [1, 224, 224, 3], outputs: null },
  { model: 'nanodet', dtype: 'float32', shape: [1, 3, 416, 416], outputs: null },
  { model: 'handtrack', dtype: 'int32', shape: [1, 320, 320, 3], outputs: null },
];

// One sidecar process with a line reader: send() resolves with the next reply line.
function start(flavour) {
  const child = spawn(process.execPath, [main, '--flavour', flavour, '--models', models], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  const waiting = [];
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  readline.createInterface({ input: child.stdout }).on('line', (l) => {
    if (waiting.length) waiting.shift()(l);
    else lines.push(l);
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiting.push(r)));
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  return {
    child,
    exited,
    stderr: () => stderr,
    async send(obj) {
      child.stdin.write((typeof obj === 'string' ? obj : JSON.stringify(obj)) + '\n');
      const line = await next();
      return { line, reply: JSON.parse(line) };
    },
  };
}

function writeInput(dir, name, dtype, shape, fill) {
  const count = shape.reduce((a, b) => a * b, 1);
  const values = dtype === 'float32' ? new Float32Array(count) : new Int32Array(count);
  for (let k = 0; k < count; k++) values[k] = fill(k);
  const file = path.join(dir, name);
  fs.writeFileSync(file, new Uint8Array(values.buffer), { mode: 0o600 });
  return { path: file, dtype, shape };
}

function readOutput(out) {
  const bytes = fs.readFileSync(out.path);
  const raw = new Uint8Array(bytes).buffer;
  return out.dtype === 'float32' ? new Float32Array(raw) : new Int32Array(raw);
}

describe('vision-ml sidecar', { skip: built ? false : `no built sidecar under HV_ML_RUNTIME (${runtime})` }, () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-vision-ml-test-'));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  for (const flavour of ['fast', 'plain']) {
    test(`every model runs once on the ${flavour} flavour`, async (t) => {
      const ml = start(flavour);
      t.after(() => ml.child.kill());
      const ping = await ml.send({ id: 0, op: 'ping' });
      assert.deepEqual(ping.reply, {
        id: 0,
        ok: true,
        flavour,
        models: MODELS.map((m) => m.model).sort(),
      });
      let id = 1;
      for (const m of MODELS) {
        const out = path.join(dir, `${flavour}-${m.model}`);
        fs.mkdirSync(out, { mode: 0o700 });
        // A smooth grey ramp: a valid picture for every model, pixel values as each expects.
        const scale = m.dtype === 'int32' ? 255 : 1;
        const input = writeInput(out, `${id}-0.bin`, m.dtype, m.shape, (k) => Math.round(((k % 997) / 997) * scale * 100) / 100);
        const { reply, line } = await ml.send({ id, model: m.model, inputs: [input], outDir: out });
        assert.equal(reply.ok, true, `${m.model}: ${line}`);
        assert.equal(reply.id, id);
        assert.ok(reply.outputs.length > 0, m.model);
        if (m.outputs) assert.deepEqual(reply.outputs.map((o) => o.shape), m.outputs, m.model);
        for (const [k, o] of reply.outputs.entries()) {
          assert.equal(o.path, path.join(out, `${id}-out-${k}.bin`));
          assert.equal(typeof o.name, 'string');
          const st = fs.statSync(o.path);
          assert.equal(st.mode & 0o777, 0o600, `${o.path} mode`);
          assert.equal(st.size, o.shape.reduce((a, b) => a * b, 1) * 4, `${m.model} ${o.name} size`);
          const values = readOutput(o);
          assert.ok(values.every(Number.isFinite), `${m.model} ${o.name} holds non-finite values`);
          if (m.model === 'selfie') assert.ok(values.every((v) => v >= 0 && v <= 1), 'selfie gives a probability map');
        }
        id++;
      }
      ml.child.stdin.end();
      assert.equal(await ml.exited, 0);
    });
  }

  test('bad requests get an error reply with their id and the sidecar carries on', async (t) => {
    const ml = start('plain');
    t.after(() => ml.child.kill());
    const out = path.join(dir, 'errors');
    fs.mkdirSync(out, { mode: 0o700 });
    const good = writeInput(out, 'good.bin', 'float32', [1, 256, 256, 3], () => 0.5);
    const short = writeInput(out, 'short.bin', 'float32', [1, 256, 256, 2], () => 0.5);
    // The output file of id 9 already exists (or is a planted link): never written through.
    fs.writeFileSync(path.join(out, '9-out-0.bin'), 'keep');
    const cases = [
      [{ id: 3, model: '../selfie', inputs: [good], outDir: out }, /unknown model/],
      [{ id: 4, model: 'rvm', inputs: [good], outDir: out }, /cannot read the rvm model/],
      [{ id: 5, model: 'selfie', inputs: [{ ...short, shape: [1, 256, 256, 3] }], outDir: out }, /holds 524288 bytes, not 786432/],
      [{ id: 6, model: 'selfie', inputs: [good, good], outDir: out }, /takes 1 input/],
      [{ id: 7, model: 'selfie', inputs: [{ ...good, dtype: 'float64' }], outDir: out }, /unknown dtype/],
      [{ id: 8, model: 'selfie', inputs: [good], outDir: 'relative' }, /outDir is not absolute/],
      [{ id: 9, model: 'selfie', inputs: [good], outDir: out }, /EEXIST/],
      [{ id: 10, op: 'reload' }, /unknown op/],
      ['not json', /not JSON/],
    ];
    for (const [req, error] of cases) {
      const { reply, line } = await ml.send(req);
      assert.equal(reply.ok, false, line);
      assert.equal(reply.id, typeof req === 'string' ? 0 : req.id, line);
      assert.match(reply.error, error);
    }
    assert.equal(fs.readFileSync(path.join(out, '9-out-0.bin'), 'utf8'), 'keep');
    const { reply } = await ml.send({ id: 11, model: 'selfie', inputs: [good], outDir: out });
    assert.equal(reply.ok, true);
    ml.child.stdin.end();
    assert.equal(await ml.exited, 0);
  });
});

// The build's model check (models.cmake) on a one-model table: a changed weight byte stops it.
describe('model check', { skip: process.env.HV_ML_CMAKE ? false : 'HV_ML_CMAKE is not set' }, () => {
  const here = path.dirname(new URL(import.meta.url).pathname);
  const pkg = path.join(here, '..', 'node_modules', '@vladmandic', 'human-models');
  test('a model file whose sha256 differs from the table fails the copy', (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-vision-ml-sha-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const table = path.join(dir, 'table');
    const lines = fs.readFileSync(path.join(here, '..', 'models.sha256'), 'utf8').split('\n').filter((l) => l.includes('  selfie/'));
    assert.equal(lines.length, 2);
    fs.writeFileSync(table, lines.join('\n') + '\n');
    const source = path.join(dir, 'pkg');
    fs.mkdirSync(path.join(source, 'models'), { recursive: true });
    fs.copyFileSync(path.join(pkg, 'LICENSE'), path.join(source, 'LICENSE'));
    fs.copyFileSync(path.join(pkg, 'models', 'selfie.json'), path.join(source, 'models', 'selfie.json'));
    const weights = fs.readFileSync(path.join(pkg, 'models', 'selfie.bin'));
    fs.writeFileSync(path.join(source, 'models', 'selfie.bin'), weights);
    const run = (out) =>
      spawnSync(process.env.HV_ML_CMAKE, [`-DTABLE=${table}`, `-DSOURCE=${source}`, `-DOUT=${out}`, '-P', path.join(here, '..', 'models.cmake')], { encoding: 'utf8' });
    const good = run(path.join(dir, 'good'));
    assert.equal(good.status, 0, good.stderr);
    assert.ok(fs.existsSync(path.join(dir, 'good', 'selfie', 'model.json')));
    assert.ok(fs.existsSync(path.join(dir, 'good', 'selfie', 'selfie.bin')));
    weights[1000] ^= 1;
    fs.writeFileSync(path.join(source, 'models', 'selfie.bin'), weights);
    const bad = run(path.join(dir, 'bad'));
    assert.notEqual(bad.status, 0);
    assert.match(bad.stderr.replace(/\s+/g, " "), /selfie\.bin has sha256 [0-9a-f]{64}, expected 8f57aaa7/);
    assert.ok(!fs.existsSync(path.join(dir, 'bad', 'selfie', 'selfie.bin')));
  });
});
