// The request and reply lines and the raw tensor files they name. Tensor files are
// little-endian float32 or int32, row-major in the shape given.

import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';

import * as tf from '@tensorflow/tfjs-core';

export type DType = 'float32' | 'int32';

export interface TensorFile {
  path: string;
  dtype: DType;
  shape: number[];
}

export interface NamedTensorFile extends TensorFile {
  name: string;
}

export interface Ping {
  id: number;
  op: 'ping';
}

export interface Run {
  id: number;
  model: string;
  inputs: TensorFile[];
  outDir: string;
}

export type Request = Ping | Run;

export type Reply =
  | { id: number; ok: true; outputs: NamedTensorFile[] }
  | { id: number; ok: true; models: string[]; flavour: string }
  | { id: number; ok: false; error: string };

if (os.endianness() !== 'LE') throw new Error('tensor files are little-endian; this machine is not');

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function tensorFile(v: unknown): TensorFile {
  if (!isObject(v)) throw new Error('an input is not an object');
  const { path: p, dtype, shape } = v;
  if (typeof p !== 'string' || !path.isAbsolute(p)) throw new Error('an input path is not absolute');
  if (dtype !== 'float32' && dtype !== 'int32') throw new Error(`unknown dtype ${JSON.stringify(dtype)}`);
  if (!Array.isArray(shape) || !shape.every((d) => Number.isInteger(d) && d > 0)) {
    throw new Error('an input shape is not a list of positive whole numbers');
  }
  return { path: p, dtype, shape: shape as number[] };
}

// Throws with a message the reply carries; the id is recovered first where the line has one.
export function parseRequest(line: string): Request {
  let v: unknown;
  try {
    v = JSON.parse(line);
  } catch {
    throw new Error('the request is not JSON');
  }
  if (!isObject(v)) throw new Error('the request is not an object');
  const id = v.id;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 0) throw new Error('the request has no id');
  if ('op' in v) {
    if (v.op !== 'ping') throw Object.assign(new Error(`unknown op ${JSON.stringify(v.op)}`), { id });
    return { id, op: 'ping' };
  }
  try {
    if (typeof v.model !== 'string') throw new Error('the request names no model');
    if (!Array.isArray(v.inputs)) throw new Error('the request has no inputs');
    if (typeof v.outDir !== 'string' || !path.isAbsolute(v.outDir)) throw new Error('outDir is not absolute');
    return { id, model: v.model, inputs: v.inputs.map(tensorFile), outDir: v.outDir };
  } catch (e) {
    throw Object.assign(e as Error, { id });
  }
}

export function readTensor(f: TensorFile): tf.Tensor {
  const bytes = fs.readFileSync(f.path);
  const count = f.shape.reduce((a, b) => a * b, 1);
  if (bytes.byteLength !== count * 4) {
    throw new Error(`${path.basename(f.path)} holds ${bytes.byteLength} bytes, not ${count * 4} for shape [${f.shape.join(',')}]`);
  }
  // Copied into an aligned buffer: Node's pooled Buffers may start at any offset.
  const raw = new Uint8Array(bytes).buffer;
  const values = f.dtype === 'float32' ? new Float32Array(raw) : new Int32Array(raw);
  return tf.tensor(values, f.shape, f.dtype);
}

export async function writeTensor(t: tf.Tensor, file: string, name: string): Promise<NamedTensorFile> {
  const dtype: DType = t.dtype === 'float32' ? 'float32' : 'int32';
  const cast = dtype === t.dtype ? t : tf.cast(t, dtype);
  const values = await cast.data();
  if (cast !== t) cast.dispose();
  const bytes = new Uint8Array(values.buffer, values.byteOffset, values.byteLength);
  // O_EXCL: an existing file (or a link planted in its place) is never written through.
  const fd = fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
  try {
    fs.writeSync(fd, bytes);
  } finally {
    fs.closeSync(fd);
  }
  return { name, dtype, shape: t.shape.slice(), path: file };
}
