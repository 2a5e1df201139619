// Graph models from the models folder: one sub-folder per model holding model.json and the
// weight files its manifest names.

import * as fs from 'node:fs';
import * as path from 'node:path';

import * as tf from '@tensorflow/tfjs-core';
import { loadGraphModel, type GraphModel } from '@tensorflow/tfjs-converter';

export interface Model {
  name: string;
  graph: GraphModel;
  // Set once the graph turned out to need the asynchronous executor.
  dynamic: boolean;
}

const MODEL_NAME = /^[a-z0-9][a-z0-9-]*$/;

export function listModels(root: string): string[] {
  let entries: string[];
  try {
    entries = fs.readdirSync(root);
  } catch {
    return [];
  }
  return entries
    .filter((n) => MODEL_NAME.test(n) && fs.existsSync(path.join(root, n, 'model.json')))
    .sort();
}

// Weight file names come from model.json; they must stay inside the model's folder.
function weightPath(dir: string, name: string): string {
  const file = path.resolve(dir, name);
  if (path.dirname(file) !== path.resolve(dir)) throw new Error(`weight file ${name} is outside its model folder`);
  return file;
}

interface GraphNode {
  name: string;
  op: string;
  input?: string[];
  attr?: Record<string, unknown>;
}

// The WebAssembly backend multiplies float32 matrices only. The face mesh's spatial
// transformer builds pixel index grids with int32 MatMul nodes; those run in float32 between
// two casts (the values are small whole numbers, exact in float32) instead of failing.
export function floatIntMatMuls(json: tf.io.ModelJSON): number {
  const topology = json.modelTopology as { node?: GraphNode[] } | undefined;
  const nodes = topology?.node;
  if (!nodes) return 0;
  const added: GraphNode[] = [];
  let count = 0;
  for (const node of nodes) {
    const t = (node.attr?.T as { type?: string } | undefined)?.type;
    if (!['MatMul', 'BatchMatMul', 'BatchMatMulV2'].includes(node.op) || t !== 'DT_INT32') continue;
    const name = node.name;
    const inputs = (node.input ?? []).map((input, k) => {
      const cast = `${name}/hv_float_in${k}`;
      added.push({ name: cast, op: 'Cast', input: [input], attr: { SrcT: { type: 'DT_INT32' }, DstT: { type: 'DT_FLOAT' } } });
      return cast;
    });
    node.name = `${name}/hv_float`;
    node.input = inputs;
    node.attr = { ...node.attr, T: { type: 'DT_FLOAT' } };
    added.push({ name, op: 'Cast', input: [node.name], attr: { SrcT: { type: 'DT_FLOAT' }, DstT: { type: 'DT_INT32' } } });
    count++;
  }
  nodes.push(...added);
  return count;
}

export async function loadModel(root: string, name: string): Promise<Model> {
  if (!MODEL_NAME.test(name)) throw new Error(`unknown model ${JSON.stringify(name)}`);
  const dir = path.join(root, name);
  let json: tf.io.ModelJSON;
  try {
    json = JSON.parse(fs.readFileSync(path.join(dir, 'model.json'), 'utf8')) as tf.io.ModelJSON;
  } catch (e) {
    throw new Error(`cannot read the ${name} model: ${e instanceof Error ? e.message : String(e)}`);
  }
  floatIntMatMuls(json);
  const handler: tf.io.IOHandler = {
    load: () =>
      tf.io.getModelArtifactsForJSON(json, async (manifest) => {
        const specs: tf.io.WeightsManifestEntry[] = [];
        const parts: Buffer[] = [];
        for (const group of manifest) {
          specs.push(...group.weights);
          for (const p of group.paths) parts.push(fs.readFileSync(weightPath(dir, p)));
        }
        const all = Buffer.concat(parts);
        const data = all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength) as ArrayBuffer;
        return [specs, data];
      }),
  };
  const graph = await loadGraphModel(handler);
  return { name, graph, dynamic: false };
}
