// The game page's audio output (see play_audio.js), on the audio thread:
// a small queue of the blocks the game's frames pulled, played in order
// and turned into floats only here, at the very end.
//
// Each block is one game frame's sound (735 stereo frames of 16 bits at
// 44,100 Hz). Blocks are played whole and in order: none is ever cut or
// repeated. Playing starts once the queue holds kStartFrames, enough to
// ride out a frame that comes late; when it runs dry the output fades to
// silence (an underrun, counted) and waits for the same level again.
//
// The game's frames keep the page's clock (or the display's), the output
// the sound card's, and the two differ by a little: a 59.94 Hz display
// gives 0.1 % too few frames. So the level is looked at every second: one
// that came near empty is read 0.2 % slower (by interpolation, 3.5 cents,
// not heard), one that stayed fuller than needed 0.2 % faster, and one in
// between at the game's own rate, frame for frame. A queue that stayed
// fuller than two blocks loses its oldest waiting block, and one that
// would pass kLimitFrames loses what is beyond, so the delay from a frame
// to its sound stays short. Every join that is not the
// signal's own (a start, a stop, a lost block) is smoothed by a short ramp
// from the last value played, so it does not click.
//
// Where the context could not run at 44,100 Hz the blocks are resampled
// by linear interpolation on the way out.
"use strict";

const kBlockFrames = 735;
const kStartFrames = 2 * kBlockFrames;
const kLowFrames = kBlockFrames / 2;
const kSpareFrames = kBlockFrames + kBlockFrames / 2;
const kExcessFrames = 2 * kBlockFrames;
const kRateNudge = 0.002;
const kLimitFrames = 5 * kBlockFrames;
const kRampFrames = 64;
const kReportQuanta = 8;

class VantorOutput extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const sourceRate = (options.processorOptions || {}).sourceRate || sampleRate;
    this.baseStep = sourceRate / sampleRate;  // source frames per output frame
    this.step = this.baseStep;                // with the drift's nudge
    this.queue = [];       // Int16Array blocks, interleaved left, right
    this.offset = 0;       // frames of queue[0] already read
    this.queued = 0;       // frames waiting, the unread part of queue[0] included
    this.streamFrame = 0;  // the index of the next frame read, from the first block on
    this.playing = false;
    this.lowest = Infinity;  // the fewest frames waiting over this second
    this.lowestSince = currentFrame;
    // The last value played and the ramp that leads away from it.
    this.lastL = 0; this.lastR = 0;
    this.rampL = 0; this.rampR = 0; this.rampLeft = 0;
    // Linear resampling: the two source frames around the read position.
    this.frac = 1; this.prevL = 0; this.prevR = 0; this.curL = 0; this.curR = 0;
    this.stats = { received: 0, played: 0, underruns: 0, dropped: 0, queued: 0, peak: 0,
                   framesOut: 0, time: 0, latency: 0, nudge: 0 };
    this.skipAfterCurrent = 0;  // stream frames of blocks dropped behind queue[0]
    this.joinRamp = false;
    this.watch = -1;       // report the first sound at or after this stream frame
    this.quanta = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.samples) {
      const block = message.samples;
      this.stats.received += 1;
      this.queue.push(block);
      this.queued += block.length / 2;
      while (this.queued > kLimitFrames && this.queue.length > 1) this.dropOldestWaiting();
    }
    if (typeof message.watch === "number") this.watch = message.watch;
  }

  // The oldest block nothing has been read of goes, whole.
  dropOldestWaiting() {
    const at = this.offset > 0 ? 1 : 0;
    if (at >= this.queue.length) return;
    const frames = this.queue[at].length / 2;
    this.queue.splice(at, 1);
    this.queued -= frames;
    this.stats.dropped += 1;
    if (at === 0) {
      // Between two blocks: the join is now.
      this.streamFrame += frames;
      this.startRampTo(this.queue.length > 0);
    } else {
      // After the block being played.
      this.skipAfterCurrent += frames;
      this.joinRamp = true;
    }
  }

  // One source frame into this.frameL/R; false when the queue is dry.
  readFrame() {
    if (this.queue.length === 0) return false;
    const block = this.queue[0];
    this.frameL = block[this.offset * 2] / 32768;
    this.frameR = block[this.offset * 2 + 1] / 32768;
    this.frameLoud = block[this.offset * 2] !== 0 || block[this.offset * 2 + 1] !== 0;
    this.offset += 1;
    this.queued -= 1;
    const index = this.streamFrame++;
    if (this.frameLoud && this.watch >= 0 && index >= this.watch) {
      this.port.postMessage({ onset: { stream: index, time: this.outTime } });
      this.watch = -1;
    }
    if (this.offset * 2 >= block.length) {
      this.queue.shift();
      this.offset = 0;
      this.stats.played += 1;
      if (this.skipAfterCurrent) {
        this.streamFrame += this.skipAfterCurrent;
        this.skipAfterCurrent = 0;
      }
      if (this.joinRamp) this.startRampTo(this.queue.length > 0);
    }
    return true;
  }

  // A ramp from the last value played towards what follows: the next
  // block's first frame, or silence.
  startRampTo(hasNext) {
    this.joinRamp = false;
    let nextL = 0, nextR = 0;
    if (hasNext) {
      nextL = this.queue[0][0] / 32768;
      nextR = this.queue[0][1] / 32768;
    }
    this.rampL = this.lastL - nextL;
    this.rampR = this.lastR - nextR;
    this.rampLeft = kRampFrames;
  }

  // The next output frame into this.outL/R; false when the queue is dry.
  // A new reading rate. Into the interpolated path the position goes on
  // from the last frame read; back out of it, reading goes on from the
  // next frame whole.
  setStep(step) {
    if (step === this.step) return;
    if (this.step === 1) {
      this.curL = this.frameL || 0;
      this.curR = this.frameR || 0;
      this.frac = 1 + step;
    }
    this.step = step;
  }

  nextOutput() {
    if (this.step === 1) {
      if (!this.readFrame()) return false;
      this.outL = this.frameL; this.outR = this.frameR;
      return true;
    }
    while (this.frac >= 1) {
      if (!this.readFrame()) return false;
      this.prevL = this.curL; this.prevR = this.curR;
      this.curL = this.frameL; this.curR = this.frameR;
      this.frac -= 1;
    }
    this.outL = this.prevL + (this.curL - this.prevL) * this.frac;
    this.outR = this.prevR + (this.curR - this.prevR) * this.frac;
    this.frac += this.step;
    return true;
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || outputs[0][0];
    const frames = left.length;
    if (!this.playing && this.queued >= kStartFrames) {
      this.playing = true;
      this.startRampTo(true);
      this.stats.latency = this.queued / (sampleRate * this.step);
    }
    if (this.playing) this.lowest = Math.min(this.lowest, this.queued);
    let peak = this.stats.peak;
    for (let i = 0; i < frames; i++) {
      this.outTime = currentTime + i / sampleRate;
      let l = 0, r = 0;
      if (this.playing) {
        if (this.nextOutput()) {
          l = this.outL; r = this.outR;
        } else {
          this.playing = false;
          this.stats.underruns += 1;
          this.rampL = this.lastL; this.rampR = this.lastR; this.rampLeft = kRampFrames;
        }
      }
      if (this.rampLeft > 0) {
        const share = this.rampLeft / kRampFrames;
        l += this.rampL * share;
        r += this.rampR * share;
        this.rampLeft -= 1;
      }
      left[i] = l; right[i] = r;
      this.lastL = l; this.lastR = r;
      peak = Math.max(peak, Math.abs(l), Math.abs(r));
    }
    this.stats.peak = peak;
    this.stats.framesOut += frames;
    this.keepQueueShort();
    if (++this.quanta % kReportQuanta === 0) this.report();
    return true;
  }

  keepQueueShort() {
    if (currentFrame - this.lowestSince < sampleRate) return;
    if (this.playing) {
      let nudge = 0;
      if (this.lowest < kLowFrames) nudge = -kRateNudge;
      else if (this.lowest > kSpareFrames) nudge = kRateNudge;
      this.setStep(nudge === 0 ? this.baseStep : this.baseStep * (1 + nudge));
      this.stats.nudge = nudge;
      if (this.lowest > kExcessFrames && this.queue.length > 1) this.dropOldestWaiting();
    }
    this.lowest = Infinity;
    this.lowestSince = currentFrame;
  }

  report() {
    this.stats.queued = this.queued;
    this.stats.time = currentTime;
    this.port.postMessage({ stats: this.stats });
    this.stats.peak = 0;
  }
}

registerProcessor("vantor-output", VantorOutput);
