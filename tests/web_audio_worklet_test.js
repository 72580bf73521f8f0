// The page's audio worklet (web/play_audio_worklet.js) in Node.js, with the
// AudioWorkletGlobalScope's few names stood in: its queue of the game's
// blocks, fed and drained by hand.
//
//   node web_audio_worklet_test.js PLAY_AUDIO_WORKLET_JS
//
// - blocks fed as fast as they are played come out whole, in order, exactly
//   (each int16 / 32768), after the start level's wait of silence;
// - a queue kept fuller than it needs for seconds is shortened by whole
//   blocks, without an underrun;
// - a game 0.1 % slower or faster than the output's clock plays a minute
//   without an underrun and with a short queue;
// - a flood of blocks with nothing played leaves at most the limit queued,
//   counts the rest dropped (the oldest), and what then plays is the newest
//   blocks, whole and in order;
// - at 48,000 Hz the output reads the game's blocks at 44,100 frames a
//   second.
// - a queue that runs dry counts one underrun and ramps to silence from the
//   last value within 64 frames, with no step larger than the signal's own;
// - playing starts again only at the start level.
// Exit status 0 passed, 1 failed.
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

const source = fs.readFileSync(process.argv[2], "utf8");
const QUANTUM = 128;
const BLOCK = 735;

function load(rate) {
  const scope = { sampleRate: rate, currentFrame: 0, currentTime: 0, console };
  scope.AudioWorkletProcessor = class {
    constructor() {
      this.port = { sent: [], postMessage(m) { this.sent.push(m); }, onmessage: null };
    }
  };
  scope.registerProcessor = (name, processor) => { scope.Processor = processor; };
  vm.createContext(scope);
  vm.runInContext(source, scope);
  const node = new scope.Processor({ processorOptions: { sourceRate: 44100 } });
  return {
    node,
    feed(block) { node.port.onmessage({ data: { samples: block } }); },
    // Runs quanta quanta, returning the left and right output frames.
    play(quanta) {
      const left = [], right = [];
      for (let q = 0; q < quanta; q++) {
        const out = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
        node.process([], out);
        scope.currentFrame += QUANTUM;
        scope.currentTime = scope.currentFrame / rate;
        left.push(...out[0][0]);
        right.push(...out[0][1]);
      }
      return { left, right };
    },
  };
}

// Block n: a ramp that tells each frame of each block from every other.
function block(n) {
  const samples = new Int16Array(BLOCK * 2);
  for (let i = 0; i < BLOCK; i++) {
    samples[2 * i] = ((n * 1000 + i) % 30000) + 1;
    samples[2 * i + 1] = -samples[2 * i];
  }
  return samples;
}
const asFloat = (v) => v / 32768;

function steadyBlocksComeOutWholeAndExact() {
  const w = load(44100);
  const fed = [];
  let played = [];
  let next = 0;
  // A block whenever the queue falls below a block and a quantum: the
  // page's pace, a block a frame, as the output takes them.
  for (let q = 0; q < 1200; q++) {
    while (w.node.queued < BLOCK + QUANTUM) { const b = block(next++); fed.push(b); w.feed(b); }
    played = played.concat(w.play(1).left);
  }
  // Playing starts at a quantum's first frame (which the start ramp, from
  // silence, keeps at 0).
  const heard = played.findIndex((v) => v !== 0);
  assert.ok(heard >= 0, "nothing played");
  const start = heard - (heard % QUANTUM);
  // The start ramp touches the first 64 frames only; after it, exact.
  for (let i = 64; i < played.length - start; i++) {
    const b = Math.floor(i / BLOCK), f = i % BLOCK;
    assert.strictEqual(played[start + i], Math.fround(asFloat(fed[b][2 * f])),
                       "frame " + i + " of the stream");
  }
  const stats = w.node.stats;
  assert.strictEqual(stats.underruns, 0);
  assert.strictEqual(stats.dropped, 0);
  console.log("steady: " + (played.length - start) + " frames exact, started after " + start);
}

function aQueueKeptTooFullIsShortened() {
  const w = load(44100);
  let next = 0;
  for (let q = 0; q < 1200; q++) {
    while (w.node.queued < 3 * BLOCK) w.feed(block(next++));
    w.play(1);
  }
  assert.ok(w.node.stats.dropped >= 1, "never shortened");
  assert.strictEqual(w.node.stats.underruns, 0);
  console.log("too full: " + w.node.stats.dropped + " blocks dropped over " +
              (1200 * QUANTUM / 44100).toFixed(1) + " s");
}

// The game's frames a little slower or faster than the output's clock
// (a 59.94 Hz display, a fast clock), for a simulated minute: a block every
// sixtieth of a second of the game's time.
function aDriftingGameNeitherStarvesNorPilesUp() {
  for (const fps of [59.94, 60.06]) {
    const w = load(44100);
    let fed = 0;
    let most = 0;
    const quanta = Math.ceil((60 * 44100) / QUANTUM);
    for (let q = 0; q < quanta; q++) {
      while (fed / fps <= (q * QUANTUM) / 44100) { w.feed(block(fed)); fed++; }
      w.play(1);
      if (q * QUANTUM > 44100) most = Math.max(most, w.node.queued);
    }
    const stats = w.node.stats;
    assert.strictEqual(stats.underruns, 0, fps + " Hz: underruns");
    assert.ok(most <= 3 * BLOCK, fps + " Hz: " + most + " frames queued");
    console.log("drift at " + fps + " Hz: a minute without an underrun, at most " + most +
                " frames queued, " + stats.dropped + " blocks dropped");
  }
}

function aFloodIsBoundedAndDropsWholeBlocks() {
  const w = load(44100);
  for (let n = 0; n < 100; n++) w.feed(block(n));
  assert.ok(w.node.queued <= 5 * BLOCK, "queued " + w.node.queued);
  assert.strictEqual(w.node.stats.dropped, 100 - w.node.queue.length);
  const kept = w.node.queue.slice();
  // The oldest went: what waits is the newest, in order.
  kept.forEach((b, k) => assert.deepStrictEqual(b, block(100 - kept.length + k)));
  const out = w.play(Math.ceil((kept.length * BLOCK) / QUANTUM)).left;
  // Past the start ramp, each frame is the kept blocks' in order.
  for (let i = 64; i < kept.length * BLOCK; i++) {
    const b = Math.floor(i / BLOCK), f = i % BLOCK;
    assert.strictEqual(out[i], Math.fround(asFloat(kept[b][2 * f])), "frame " + i);
  }
  console.log("flood: 100 blocks, " + kept.length + " kept, " + w.node.stats.dropped +
              " dropped whole");
}

function runningDryFadesOutAndCountsOnce() {
  const w = load(44100);
  const loud = new Int16Array(BLOCK * 2).fill(20000);
  w.feed(loud); w.feed(loud);
  const out = w.play(40).left;  // far longer than the two blocks
  const end = out.findIndex((v, i) => i > 64 && v !== Math.fround(asFloat(20000)));
  assert.ok(end > 0, "the signal never ended");
  for (let i = end; i < end + 64; i++) {
    assert.ok(Math.abs(out[i] - out[i - 1]) <= asFloat(20000) / 64 + 1e-6,
              "a step of " + (out[i] - out[i - 1]) + " at " + i);
  }
  for (let i = end + 64; i < out.length; i++) assert.strictEqual(out[i], 0, "frame " + i);
  assert.strictEqual(w.node.stats.underruns, 1);
  // One block is below the start level: still silent; a second starts it.
  w.feed(loud);
  assert.ok(w.play(4).left.every((v) => v === 0), "played below the start level");
  w.feed(loud);
  assert.ok(w.play(4).left.some((v) => v !== 0), "did not start again");
  console.log("dry: faded out over 64 frames, 1 underrun, restarted at the start level");
}

function anotherRateKeepsTheGamesPace() {
  const w = load(48000);
  for (let n = 0; n < 5; n++) w.feed(block(n));
  const out = w.play(Math.floor((4 * BLOCK * 48000) / 44100 / QUANTUM)).left;
  assert.ok(out.every((v) => Number.isFinite(v) && Math.abs(v) <= 1), "out of range");
  // Played at 44,100 source frames a second whatever the output rate.
  const read = 5 * BLOCK - w.node.queued;
  const expected = (out.length * 44100) / 48000;
  assert.ok(Math.abs(read - expected) <= 2, "read " + read + " for " + expected);
  console.log("48 kHz: " + out.length + " frames out for " + read + " read");
}

steadyBlocksComeOutWholeAndExact();
aQueueKeptTooFullIsShortened();
aDriftingGameNeitherStarvesNorPilesUp();
aFloodIsBoundedAndDropsWholeBlocks();
runningDryFadesOutAndCountsOnce();
anotherRateKeepsTheGamesPace();
