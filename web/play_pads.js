// The game page's controllers: the browser's gamepads (the Gamepad API),
// read once a frame and handed to the game as the desktop reads its pads.
// play.js calls vantorPads.poll(engine) as the game is about to read its
// devices.
//
// A pad with the standard mapping gives the desktop's button layout (see
// platform/i_sdl_input.cpp): bit 0 A (the game's button 0, the brake),
// bit 1 B (button 1, the accelerator), then X, Y, Back, Guide, Start, the
// stick clicks, the shoulders, the d-pad and the extra button; X and Y are
// the left stick, Z the right trigger minus the left one. Any other pad
// gives its first 16 buttons as bits 0..15 and its first three axes as X, Y
// and Z. Half of each axis's travel is dead, as on the desktop.
//
// Which pad is which slot, and what happens when one leaves or comes back,
// is the game's (web/i_web_backend.cpp keeps the list the engine numbers).
(function () {
  "use strict";

  // As many of the page's gamepad indices as the game takes reports for,
  // and the bytes its name buffer holds (web/i_web.h).
  const PAGE_GAMEPADS = 16;
  const NAME_BYTES = 128;

  // Standard mapping button index -> the desktop's bit.
  const STANDARD_BITS = [
    [0, 0], [1, 1], [2, 2], [3, 3], [8, 4], [16, 5], [9, 6], [10, 7], [11, 8],
    [4, 9], [5, 10], [12, 11], [13, 12], [14, 13], [15, 14], [17, 15],
  ];
  const LEFT_TRIGGER = 6;
  const RIGHT_TRIGGER = 7;

  const encoder = new TextEncoder();
  let reported = new Set();

  function value(button) {
    if (button === undefined || button === null) return 0;
    if (typeof button === "number") return button;
    const amount = Number(button.value) || 0;
    return button.pressed ? Math.max(amount, 1) : amount;
  }

  function down(button) { return value(button) > 0.5; }

  function direction(amount) {
    const number = Number(amount) || 0;
    return number > 0.5 ? 1 : number < -0.5 ? -1 : 0;
  }

  function read(pad) {
    const buttons = pad.buttons || [];
    const axes = pad.axes || [];
    let bits = 0;
    if (pad.mapping === "standard") {
      for (const [index, bit] of STANDARD_BITS) if (down(buttons[index])) bits |= 1 << bit;
      return {
        bits: bits,
        x: direction(axes[0]),
        y: direction(axes[1]),
        z: direction(value(buttons[RIGHT_TRIGGER]) - value(buttons[LEFT_TRIGGER])),
      };
    }
    for (let index = 0; index < Math.min(buttons.length, 16); index++) {
      if (down(buttons[index])) bits |= 1 << index;
    }
    return { bits: bits, x: direction(axes[0]), y: direction(axes[1]), z: direction(axes[2]) };
  }

  function writeName(engine, text) {
    const at = engine._Play_PadName();
    const bytes = encoder.encode(String(text || "")).subarray(0, NAME_BYTES - 1);
    engine.HEAPU8.set(bytes, at);
    engine.HEAPU8[at + bytes.length] = 0;
  }

  function gamepads() {
    try {
      return navigator.getGamepads ? Array.from(navigator.getGamepads() || []) : [];
    } catch (error) {
      return [];  // a page without the permission to read them
    }
  }

  function poll(engine) {
    if (!engine || !engine._Play_Pad) return;
    const pads = gamepads();
    const seen = new Set();
    for (let index = 0; index < Math.min(pads.length, PAGE_GAMEPADS); index++) {
      const pad = pads[index];
      if (!pad || pad.connected === false) continue;
      seen.add(index);
      const state = read(pad);
      writeName(engine, pad.id);
      engine._Play_Pad(index, 1, state.bits, state.x, state.y, state.z);
    }
    for (const index of reported) {
      if (!seen.has(index)) engine._Play_Pad(index, 0, 0, 0, 0, 0);
    }
    reported = seen;
  }

  window.vantorPads = { poll: poll };
})();
