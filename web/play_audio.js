// The game page's sound (play.html): the game's own music engine and
// synthesizer, mixed by the game as on the desktop, played through Web
// Audio. Every frame the game presents pulls the sound of that frame's
// game time (play.cpp hands it to vantorAudio.pulled); this script posts it,
// a transferred copy, to the output's worklet (play_audio_worklet.js).
//
// Browsers let a page make sound only after the user has pressed a key or
// clicked, so the AudioContext is made on the first of them. Until it runs
// (and while the page is hidden) the game's sound is still pulled every
// frame, so the game and its sound keep their time, and dropped.
//
// The context is asked for 44,100 Hz, the game's own rate, which Chrome
// and Firefox honour by resampling on their side to the device; where the
// browser refuses, the context runs at its own rate and the worklet
// resamples linearly.
//
// ?nomusic in the address leaves the music out: the effects only.
// ?soundrate=N asks the context for N Hz (8,000 to 96,000) instead, and
// so plays through the worklet's resampling, as where 44,100 is refused.
//
// window.vantorAudio.state reports what the tests look at: the context's
// state and rate, frames pulled and dropped, blocks posted, the worklet's
// counters (received, played, underruns, dropped, queued, the loudest
// sample since its last report), and the effect cues the frames started,
// with the time each reached the output.
(function () {
  "use strict";

  const GAME_RATE = 44100;
  // Blocks on their way to the worklet or in its queue beyond this are
  // dropped here: a worklet that stalls cannot make the page pile them up.
  const FRAME_SOUND = 735;
  const MOST_IN_FLIGHT_FRAMES = 8 * FRAME_SOUND;

  const state = {
    context: "none",
    sampleRate: 0,
    resampled: false,
    framesPulled: 0,
    framesDropped: 0,
    framesPosted: 0,
    blocksPosted: 0,
    worklet: null,
    cues: [],
    error: null,
  };
  const query = new URLSearchParams(location.search);
  const musicOff = query.has("nomusic");
  const askedRate = Number(query.get("soundrate"));
  const contextRate = askedRate >= 8000 && askedRate <= 96000 ? askedRate : GAME_RATE;
  let context = null;
  let node = null;
  let lastCues = 0;
  const MOST_CUES_KEPT = 64;

  function report(message) {
    if (message.stats) state.worklet = message.stats;
    if (message.onset) {
      const cue = state.cues.find((c) => c.onset === null && message.onset.stream >= c.stream);
      if (cue) {
        cue.onset = message.onset;
        cue.latency = message.onset.time - cue.time;
      }
    }
  }

  async function start() {
    state.context = "starting";
    try {
      try {
        context = new AudioContext({ sampleRate: contextRate, latencyHint: "interactive" });
      } catch (refused) {
        context = new AudioContext({ latencyHint: "interactive" });
      }
      state.sampleRate = context.sampleRate;
      state.resampled = context.sampleRate !== GAME_RATE;
      await context.audioWorklet.addModule("play_audio_worklet.js");
      node = new AudioWorkletNode(context, "vantor-output", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { sourceRate: GAME_RATE },
      });
      node.port.onmessage = (event) => report(event.data);
      node.connect(context.destination);
      context.onstatechange = () => { state.context = context.state; };
      await context.resume();
      state.context = context.state;
    } catch (error) {
      state.context = "failed";
      state.error = String(error);
      console.warn("Vantor: no sound:", error);
    }
  }

  function onGesture(event) {
    // Only the user's own: a script's events do not let a page play.
    if (!event.isTrusted) return;
    if (state.context === "none") start();
    else if (context !== null && context.state === "suspended") context.resume();
  }

  for (const type of ["keydown", "mousedown", "pointerdown", "touchstart"]) {
    window.addEventListener(type, onGesture, { capture: true, passive: true });
  }

  function playable() {
    if (node === null || context.state !== "running" || document.hidden) return false;
    // Blocks the worklet has played or dropped are no longer in flight.
    const w = state.worklet;
    const done = w !== null ? (w.played + w.dropped) * FRAME_SOUND : 0;
    return state.framesPosted - done <= MOST_IN_FLIGHT_FRAMES;
  }

  // Effect cues that rose with this frame (whose number the page learns
  // just after its sound): the time of the frame's post
  // and where its sound starts, to be matched with the first sound the
  // worklet plays from there.
  function noteCues(cues) {
    const rising = cues & ~lastCues;
    lastCues = cues;
    if (rising === 0 || node === null) return;
    if (state.cues.length >= MOST_CUES_KEPT) state.cues.shift();
    state.cues.push({ bits: rising, frame: window.vantorPlay ? window.vantorPlay.frameCount + 1 : 0,
                      stream: state.framesPosted, time: context.currentTime, onset: null,
                      latency: null });
    node.port.postMessage({ watch: state.framesPosted });
  }

  // One frame's sound: samples is a view of the game's memory, valid only
  // during the call.
  function pulled(samples, cues) {
    const frames = samples.length / 2;
    state.framesPulled += frames;
    if (!playable()) {
      state.framesDropped += frames;
      lastCues = cues;
      return musicOff ? 1 : 0;
    }
    noteCues(cues);
    const block = new Int16Array(samples);
    node.port.postMessage({ samples: block }, [block.buffer]);
    state.framesPosted += frames;
    state.blocksPosted += 1;
    return musicOff ? 1 : 0;
  }

  window.vantorAudio = { state: state, pulled: pulled };
})();
