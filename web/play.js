// The game page (play.html): the whole game, compiled to WebAssembly
// (vantor-play.js and .wasm), in a canvas. This script fetches car.dat,
// keeps the game's data folder in the browser's storage (IndexedDB, read
// before the game starts and written back after every save), turns the
// page's keys into the desktop's scan codes and window messages, draws every
// presented frame, and answers the game's two waits (see play.cpp): a timer
// for the clock's pacing, the next animation frame for the display's.
//
// window.vantorPlay reports the state (ready, ended, frameCount, frames
// shown, whether a run is being recorded, syncs done) for the tests. With ?hold in the address the game
// stops between frames until vantorPlay.step(n) lets n more run, so a test
// can time its keys by frames as the headless back end's script does.
(function () {
  "use strict";

  // The desktop game's data folder ($HOME/.local/share/vantor) in Emscripten's
  // file system, whose HOME is /home/web_user.
  const DATA_FOLDER = "/home/web_user/.local/share/vantor";

  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d");
  const status = document.getElementById("status");
  const held = new URLSearchParams(location.search).has("hold");

  const state = {
    ready: false,
    ended: null,
    error: null,
    frameCount: 0,
    framesShown: 0,
    // Whether the buttons read after the last frame shown go into a
    // recorded run's replay.
    recording: false,
    syncs: 0,
    syncing: false,
    held: held,
    granted: 0,
    // The game's file system, for the tests that look at what it kept.
    fs: function () { return engine !== null ? engine.FS : null; },
    // The game's module, for the page's other scripts (play_files.js).
    module: function () { return engine; },
    step: function (frames) {
      state.granted += Math.max(0, frames | 0);
      releaseFrame();
    },
  };
  window.vantorPlay = state;

  let engine = null;
  let picture = null;
  let frameWaiter = null;
  let dirty = false;

  // ---- keys ---------------------------------------------------------------

  // KeyboardEvent.code -> PC keyboard scan code (extended keys with bit 7).
  const SCAN_CODES = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06,
    Digit6: 0x07, Digit7: 0x08, Digit8: 0x09, Digit9: 0x0a, Digit0: 0x0b, Minus: 0x0c,
    Equal: 0x0d, Backspace: 0x0e, Tab: 0x0f, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13,
    KeyT: 0x14, KeyY: 0x15, KeyU: 0x16, KeyI: 0x17, KeyO: 0x18, KeyP: 0x19,
    BracketLeft: 0x1a, BracketRight: 0x1b, Enter: 0x1c, ControlLeft: 0x1d, KeyA: 0x1e,
    KeyS: 0x1f, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22, KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25,
    KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29, ShiftLeft: 0x2a,
    Backslash: 0x2b, KeyZ: 0x2c, KeyX: 0x2d, KeyC: 0x2e, KeyV: 0x2f, KeyB: 0x30, KeyN: 0x31,
    KeyM: 0x32, Comma: 0x33, Period: 0x34, Slash: 0x35, ShiftRight: 0x36, AltLeft: 0x38,
    Space: 0x39, F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41,
    F8: 0x42, F9: 0x43, F10: 0x44, F11: 0x57, F12: 0x58, NumpadEnter: 0x9c,
    ControlRight: 0x9d, AltRight: 0xb8, Home: 0xc7, ArrowUp: 0xc8, PageUp: 0xc9,
    ArrowLeft: 0xcb, ArrowRight: 0xcd, End: 0xcf, ArrowDown: 0xd0, PageDown: 0xd1,
    Insert: 0xd2, Delete: 0xd3,
  };

  // The window message's virtual-key code, as the desktop's back end sends
  // one: letters, digits, F1..F12, Escape, Enter, Space and the arrows.
  function virtualKey(code) {
    let match = /^Key([A-Z])$/.exec(code);
    if (match) return match[1].charCodeAt(0);
    match = /^Digit([0-9])$/.exec(code);
    if (match) return match[1].charCodeAt(0);
    match = /^F([0-9]+)$/.exec(code);
    if (match && +match[1] >= 1 && +match[1] <= 12) return 111 + +match[1];
    const named = { Escape: 27, Enter: 13, NumpadEnter: 13, Space: 32, ArrowLeft: 37,
                    ArrowUp: 38, ArrowRight: 39, ArrowDown: 40 };
    return named[code] || 0;
  }

  function onKey(event, down) {
    if (engine === null) return;
    const scan = SCAN_CODES[event.code];
    const key = virtualKey(event.code);
    if (scan === undefined && key === 0) return;
    // The game's keys are the page's while it has them: no scrolling, no
    // browser shortcut on Space or the arrows.
    event.preventDefault();
    if (down && !event.repeat && key !== 0) engine._Play_KeyMessage(key, event.altKey ? 1 : 0);
    if (scan !== undefined) engine._Play_Key(scan, down ? 1 : 0);
  }

  window.addEventListener("keydown", (event) => onKey(event, true));
  window.addEventListener("keyup", (event) => onKey(event, false));
  window.addEventListener("blur", () => { if (engine !== null) engine._Play_ReleaseKeys(); });

  // ---- storage ------------------------------------------------------------

  function mountData(module) {
    module.FS.mkdirTree(DATA_FOLDER);
    module.FS.mount(module.IDBFS, {}, DATA_FOLDER);
    // Every save of the game ends in a close, a rename or a removal in its
    // folder; the file system's calls are looked up on FS at each call, so
    // wrapping them sees every one.
    const FS = module.FS;
    const inData = (path) => String(path).startsWith(DATA_FOLDER + "/");
    const close = FS.close;
    FS.close = function (stream) {
      if (stream && inData(stream.path)) dirty = true;
      return close.apply(FS, arguments);
    };
    for (const name of ["rename", "unlink", "rmdir"]) {
      const call = FS[name];
      FS[name] = function (path, other) {
        if (inData(path) || inData(other)) dirty = true;
        return call.apply(FS, arguments);
      };
    }
  }

  function readData(module) {
    module.addRunDependency("vantor-data");
    module.FS.syncfs(true, (error) => {
      if (error) console.warn("Vantor: the kept records could not be read:", error);
      module.removeRunDependency("vantor-data");
    });
  }

  // Writes the folder back once a frame at most, one write at a time.
  function writeDataIfSaved() {
    if (!dirty || state.syncing || engine === null) return;
    dirty = false;
    state.syncing = true;
    engine.FS.syncfs(false, (error) => {
      state.syncing = false;
      if (error) {
        console.warn("Vantor: the records could not be kept:", error);
        dirty = true;
      } else {
        state.syncs += 1;
      }
    });
  }

  // ---- the game's waits ---------------------------------------------------

  function releaseFrame() {
    if (frameWaiter === null) return;
    if (held) {
      if (state.granted <= 0) return;
      state.granted -= 1;
    }
    const resume = frameWaiter;
    frameWaiter = null;
    if (window.vantorPads) window.vantorPads.poll(engine);
    resume();
  }

  const page = {
    waitFor: function (ms) {
      if (held) return Promise.resolve(1);
      return new Promise((resolve) => setTimeout(() => resolve(0), Math.max(0, ms)));
    },
    waitForFrame: function () {
      return new Promise((resolve) => {
        frameWaiter = resolve;
        if (held) releaseFrame();
        else requestAnimationFrame(releaseFrame);
      });
    },
    shown: function (at, width, height, frameCount, recording) {
      if (window.vantorPads) window.vantorPads.poll(engine);
      state.frameCount = frameCount;
      state.recording = recording !== 0;
      state.framesShown += 1;
      if (at !== 0 && width > 0 && height > 0) {
        if (picture === null || picture.width !== width || picture.height !== height) {
          canvas.width = width;
          canvas.height = height;
          picture = context.createImageData(width, height);
        }
        picture.data.set(engine.HEAPU8.subarray(at, at + width * height * 4));
        context.putImageData(picture, 0, 0);
      }
      writeDataIfSaved();
      return held ? 1 : 0;
    },
    ended: function (code) {
      state.ended = code;
      status.textContent = "The game has ended (" + code + "). Reload the page to play again.";
      dirty = true;
      writeDataIfSaved();
    },
  };

  async function start() {
    try {
      const answer = await fetch("car.dat");
      if (!answer.ok) throw new Error("car.dat answered " + answer.status);
      const archive = new Uint8Array(await answer.arrayBuffer());
      await createVantorPlay({
        vantorPage: page,
        vantorOnline: window.vantorOnline || null,
        noInitialRun: false,
        preRun: [function (module) {
          // The game runs from here on, before the module's promise settles.
          engine = module;
          module.FS.writeFile("/car.dat", archive);
          mountData(module);
          readData(module);
        }],
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
      });
      state.ready = true;
      status.textContent = "";
      canvas.focus();
    } catch (error) {
      state.error = String(error);
      status.textContent = "The game could not start: " + error;
    }
  }

  start();
})();
