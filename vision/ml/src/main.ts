// The tensor runner beside halvane-vision. It reads one JSON request per line on stdin, runs
// the named graph model on raw tensor files and answers one JSON line per request, in order.
// All pre- and post-processing lives in the C++ providers; this process only moves tensors.
// It ends when stdin ends. Nothing but replies goes to stdout; diagnostics go to stderr.

import * as fs from 'node:fs';
import * as path from 'node:path';
import * as readline from 'node:readline';

import * as tf from '@tensorflow/tfjs-core';
import { setWasmPaths } from '@tensorflow/tfjs-backend-wasm';

import { parseArgs, type Flavour } from './args';
import { loadModel, listModels, type Model } from './models';
import { parseRequest, readTensor, writeTensor, type Reply, type Run } from './wire';

// Stdout carries replies only: anything a library prints goes to stderr.
for (const name of ['log', 'info', 'warn', 'debug'] as const) {
  console[name] = (...parts: unknown[]) => process.stderr.write(parts.map(String).join(' ') + '\n');
}

function log(text: string): void {
  process.stderr.write(`vision-ml: ${text}\n`);
}

async function startBackend(flavour: Flavour): Promise<void> {
  // Threads stay off in both flavours: the tool runs one request at a time and the
  // threaded build would start workers that outlive a killed parent.
  tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
  if (flavour === 'plain') tf.env().set('WASM_HAS_SIMD_SUPPORT', false);
  // The wasm binaries sit beside this script.
  setWasmPaths(__dirname + path.sep);
  if (!(await tf.setBackend('wasm'))) throw new Error('the wasm backend did not start');
  await tf.ready();
}

// The plain executor where the graph allows it; graphs with control flow or dynamic shapes
// (the detectors' non-maximum suppression) need the asynchronous one.
async function execute(model: Model, feeds: Record<string, tf.Tensor>, names: string[]): Promise<tf.Tensor | tf.Tensor[]> {
  if (!model.dynamic) {
    try {
      return model.graph.execute(feeds, names);
    } catch (e) {
      if (!(e instanceof Error) || !e.message.includes('executeAsync')) throw e;
      model.dynamic = true;
    }
  }
  return model.graph.executeAsync(feeds, names);
}

async function runModel(model: Model, req: Run): Promise<Reply> {
  if (req.inputs.length !== model.graph.inputs.length) {
    throw new Error(`${req.model} takes ${model.graph.inputs.length} input(s), got ${req.inputs.length}`);
  }
  const feeds: Record<string, tf.Tensor> = {};
  const made: tf.Tensor[] = [];
  try {
    model.graph.inputs.forEach((info, k) => {
      const given = readTensor(req.inputs[k]!);
      made.push(given);
      // A model that takes bytes (uint8 in the graph, int32 in TFJS) is fed int32; a float
      // input given for it, or the other way round, is cast rather than refused.
      const want = info.dtype === 'float32' ? 'float32' : 'int32';
      const fed = given.dtype === want ? given : tf.cast(given, want);
      if (fed !== given) made.push(fed);
      feeds[info.name] = fed;
    });
    const names = model.graph.outputNodes;
    const result = await execute(model, feeds, names);
    const outs = Array.isArray(result) ? result : [result];
    made.push(...outs);
    const outputs = [];
    try {
      for (let k = 0; k < outs.length; k++) {
        const file = path.join(req.outDir, `${req.id}-out-${k}.bin`);
        outputs.push(await writeTensor(outs[k]!, file, names[k] ?? `output_${k}`));
      }
    } catch (e) {
      // A failed reply names no files, so none may be left behind.
      for (const o of outputs) fs.rmSync(o.path, { force: true });
      throw e;
    }
    return { id: req.id, ok: true, outputs };
  } finally {
    tf.dispose(made);
  }
}

async function main(): Promise<void> {
  const args = parseArgs(process.argv.slice(2));
  await startBackend(args.flavour);
  const models = new Map<string, Model>();
  const available = listModels(args.models);

  const reply = (r: Reply): void => {
    process.stdout.write(JSON.stringify(r) + '\n');
  };

  const handle = async (line: string): Promise<void> => {
    let id = 0;
    try {
      const req = parseRequest(line);
      id = req.id;
      if ('op' in req) {
        reply({ id, ok: true, models: available, flavour: args.flavour });
        return;
      }
      let model = models.get(req.model);
      if (!model) {
        model = await loadModel(args.models, req.model);
        models.set(req.model, model);
      }
      reply(await runModel(model, req));
    } catch (e) {
      const given = (e as { id?: unknown }).id;
      if (typeof given === 'number') id = given;
      reply({ id, ok: false, error: e instanceof Error ? e.message : String(e) });
    }
  };

  // One request at a time, in arrival order.
  let queue = Promise.resolve();
  const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  rl.on('line', (line) => {
    if (line.trim() === '') return;
    queue = queue.then(() => handle(line));
  });
  rl.on('close', () => {
    void queue.then(() => process.exit(0));
  });
}

main().catch((e: unknown) => {
  log(e instanceof Error ? e.message : String(e));
  process.exit(2);
});
