// The run viewer on /watch/<id>: the game's own run display, compiled to
// WebAssembly (vantor-viewer.js and .wasm), plays the uploaded replay into
// the page's canvas. The page says where the archive and the replay are
// (data-archive, data-replay on #viewer); this script fetches both, hands
// them to the engine's in-memory file system and runs one game frame per
// sixtieth of a second of the browser's animation frames (two or four at a
// faster speed), drawing the last picture of each animation frame.
//
// window.vantorViewer reports the state (frame, over, time, metres,
// finished; loadedMs, openedMs and firstFrameMs: milliseconds from the
// page's start until the engine and the files were there, until the run was
// opened, and until its first frame was drawn) and can seek to a frame, for
// the tests and the figures. The
// blinking texts of a run keep time with the engine's frame count when the
// run began; the page starts it at 0, seek may start it elsewhere (where the
// game's own count stood, to compare pictures with the game's).
(function () {
  "use strict";

  const FRAME_MS = 1000 / 60;
  const MAX_CATCH_UP = 4;  // frames per speed step after a stall (a hidden tab)

  const root = document.getElementById("viewer");
  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d");
  const counter = document.getElementById("frame");
  const status = document.getElementById("status");
  const playButton = document.getElementById("play");
  const restartButton = document.getElementById("restart");
  const speedChoice = document.getElementById("speed");

  const state = {
    ready: false,
    error: null,
    frame: -1,
    over: false,
    time: 0,
    metres: 0,
    finished: false,
    loadedMs: null,
    openedMs: null,
    firstFrameMs: null,
    seek: null,
  };
  window.vantorViewer = state;

  let engine = null;
  let picture = null;
  let playing = false;
  let owed = 0;
  let last = null;
  let startFrameCount = 0;

  function fail(message) {
    state.error = message;
    status.textContent = message;
    playButton.disabled = true;
    restartButton.disabled = true;
  }

  async function fetchBytes(url) {
    const answer = await fetch(url);
    if (!answer.ok) throw new Error(url + " answered " + answer.status);
    return new Uint8Array(await answer.arrayBuffer());
  }

  function formatTime(frames) {
    const hundredths = Math.floor(frames * 100 / 60);
    const minutes = Math.floor(hundredths / 6000);
    const seconds = Math.floor(hundredths / 100) % 60;
    return minutes + "'" + String(seconds).padStart(2, "0") + "." +
        String(hundredths % 100).padStart(2, "0");
  }

  function report() {
    state.frame = engine._Viewer_FrameNumber();
    state.over = engine._Viewer_Over() !== 0;
    state.time = engine._Viewer_Time() >>> 0;
    state.metres = engine._Viewer_Metres() >>> 0;
    state.finished = engine._Viewer_Finished() !== 0;
    counter.textContent = String(Math.max(state.frame, 0));
    if (state.over) {
      status.textContent = (state.finished ? "Finished: " : "Over: ") + state.metres + "m in " +
          formatTime(state.time);
    }
  }

  function draw() {
    const at = engine._Viewer_Picture();
    if (at === 0) return;
    const width = engine._Viewer_Width();
    const height = engine._Viewer_Height();
    if (picture === null || picture.width !== width || picture.height !== height) {
      canvas.width = width;
      canvas.height = height;
      picture = context.createImageData(width, height);
    }
    picture.data.set(engine.HEAPU8.subarray(at, at + width * height * 4));
    context.putImageData(picture, 0, 0);
    if (state.firstFrameMs === null) state.firstFrameMs = performance.now();
  }

  function step(frames) {
    for (let i = 0; i < frames; ++i) {
      if (engine._Viewer_Step() === 0) break;
    }
    report();
    draw();
  }

  function setPlaying(on) {
    playing = on && !state.over;
    playButton.textContent = playing ? "Pause" : "Play";
    last = null;
    owed = 0;
    if (playing) requestAnimationFrame(tick);
  }

  function tick(now) {
    if (!playing) return;
    const speed = Number(speedChoice.value) || 1;
    if (last !== null) owed += (now - last) / FRAME_MS;
    last = now;
    let due = Math.floor(owed);
    owed -= due;
    due = Math.min(due, MAX_CATCH_UP);
    if (due > 0) step(due * speed);
    if (state.over) {
      setPlaying(false);
      return;
    }
    requestAnimationFrame(tick);
  }

  function restart() {
    const result = engine._Viewer_Restart(startFrameCount);
    if (result !== 0) {
      fail("This run cannot be shown (error " + result + ").");
      return false;
    }
    status.textContent = "";
    step(1);
    return true;
  }

  // Shows frame `number` of the run (paused): from the start when it lies
  // behind or the run is to begin at another frame count, else onwards.
  // Returns the frame shown.
  state.seek = function (number, frameCount) {
    setPlaying(false);
    const count = frameCount === undefined ? startFrameCount : frameCount >>> 0;
    if (state.frame > number || state.frame < 0 || count !== startFrameCount) {
      startFrameCount = count;
      if (!restart()) return state.frame;
    }
    while (state.frame < number && !state.over) step(1);
    return state.frame;
  };

  playButton.addEventListener("click", () => setPlaying(!playing));
  restartButton.addEventListener("click", () => {
    const wasPlaying = playing || state.over;
    setPlaying(false);
    if (restart()) setPlaying(wasPlaying);
  });

  status.textContent = "Loading...";
  Promise.all([
    createVantorViewer(),
    fetchBytes(root.dataset.archive),
    fetchBytes(root.dataset.replay),
  ]).then(([module, archive, replay]) => {
    engine = module;
    state.loadedMs = performance.now();
    engine.FS.writeFile("/car.dat", archive);
    engine.FS.writeFile("/run.replay", replay);
    const opened = engine.ccall("Viewer_Open", "number", ["string", "string"],
                                ["/car.dat", "/run.replay"]);
    if (opened !== 0) {
      fail("This replay cannot be shown (error " + opened + ").");
      return;
    }
    state.openedMs = performance.now();
    playButton.disabled = false;
    restartButton.disabled = false;
    if (!restart()) return;
    state.ready = true;
    setPlaying(true);
  }).catch((error) => fail("The viewer did not start: " + error.message));
})();
