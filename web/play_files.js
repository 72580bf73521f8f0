// The game page's files: the records saved to a file and loaded back, and a
// replay file dropped on the page played.
//
// Saving downloads vantor-records.zip: the settings, both record files and
// the kept replays, named as they lie in the desktop game's data folder, so
// that unzip in ~/.local/share/vantor puts them in place. Loading takes such
// an archive back, or one file of it (vntrc.ee, r805.replay, ...). The game
// itself checks and writes them (Play_RequestRestore, game/car.backup.cpp): a file
// that is not one the game keeps, of the wrong size or damaged, refuses the
// whole load and nothing is written. The running game holds its records in
// memory and would save those over the loaded ones, so after a load the
// page is written back to the browser's storage and reloaded.
//
// A replay dropped on the page is checked, then handed to the game as a
// file dropped on its window (Play_DropReplay): the next screen that looks
// for one plays it.
(function () {
  "use strict";

  const UPLOAD_PATH = "/tmp/vantor-upload";
  const DROPPED_PATH = "/tmp/vantor-dropped.replay";
  const BACKUP_NAME = "vantor-records.zip";
  // The largest archive and replay the game reads (game/car.backup.h); a
  // larger file is refused before it is read into the page at all.
  const UPLOAD_LIMIT = 48 * 1024 * 1024;
  const REPLAY_LIMIT = 4 * 1024 * 1024 + 64;
  const TEXT_BYTES = 512;
  const LOADED_NOTE = "vantor-loaded";

  const canvas = document.getElementById("screen");
  const panel = document.createElement("div");
  panel.id = "files";
  const save = document.createElement("button");
  save.type = "button";
  save.id = "save-records";
  save.textContent = "Save records to a file";
  const load = document.createElement("button");
  load.type = "button";
  load.id = "load-records";
  load.textContent = "Load records from a file";
  const picker = document.createElement("input");
  picker.type = "file";
  picker.id = "records-file";
  picker.accept = ".zip,.ee,.ini,.replay";
  picker.hidden = true;
  const message = document.createElement("p");
  message.id = "files-message";
  message.setAttribute("role", "status");
  panel.append(save, load, picker, message);
  canvas.insertAdjacentElement("afterend", panel);

  const files = {
    busy: false,
    // What the player was last told, for the tests.
    message: "",
    loads: 0,
    drops: 0,
    // The replay recorder's mode: 0 idle, 1 playing back, 2 recording.
    replayMode: function () {
      const play = window.vantorPlay;
      const engine = play && play.module ? play.module() : null;
      return engine && engine._Play_ReplayMode ? engine._Play_ReplayMode() : 0;
    },
  };
  window.vantorFiles = files;

  function tell(text) {
    files.message = text;
    message.textContent = text;
  }

  function game() {
    const play = window.vantorPlay;
    const engine = play && play.module ? play.module() : null;
    return engine && engine._Play_RequestRestore && play.ready ? engine : null;
  }

  function readText(engine) {
    const at = engine._Play_Text();
    const bytes = engine.HEAPU8.subarray(at, at + TEXT_BYTES);
    const end = bytes.indexOf(0);
    return new TextDecoder().decode(bytes.subarray(0, end < 0 ? TEXT_BYTES : end));
  }

  function writeText(engine, text) {
    const at = engine._Play_Text();
    const bytes = new TextEncoder().encode(text).subarray(0, TEXT_BYTES - 1);
    engine.HEAPU8.set(bytes, at);
    engine.HEAPU8[at + bytes.length] = 0;
  }

  function removeStaged(engine, path) {
    try { engine.FS.unlink(path); } catch (error) { /* not there */ }
  }

  // Writes the data folder back to the browser's storage, after any write
  // play.js has under way, and calls done(error).
  function keep(engine, done) {
    const play = window.vantorPlay;
    if (play.syncing) {
      setTimeout(() => keep(engine, done), 20);
      return;
    }
    play.syncing = true;
    engine.FS.syncfs(false, (error) => {
      play.syncing = false;
      if (!error) play.syncs += 1;
      done(error);
    });
  }

  // ---- save ---------------------------------------------------------------

  save.addEventListener("click", () => {
    const engine = game();
    if (engine === null) { tell("The game has not started yet."); return; }
    const count = engine._Play_Backup();
    const note = readText(engine);
    if (count < 0) { tell("The records could not be saved: " + note); return; }
    if (count === 0) {
      tell("There is nothing to save yet: no records, kept replays or settings.");
      return;
    }
    const at = engine._Play_BackupBytes();
    const bytes = engine.HEAPU8.slice(at, at + engine._Play_BackupSize());
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], { type: "application/zip" }));
    link.download = BACKUP_NAME;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    tell("Saved " + count + (count === 1 ? " file" : " files") + " in " + BACKUP_NAME +
         " (unzip it in ~/.local/share/vantor for the desktop game)." +
         (note ? " " + note : ""));
  });

  // ---- load ---------------------------------------------------------------

  load.addEventListener("click", () => picker.click());

  picker.addEventListener("change", async () => {
    const file = picker.files && picker.files[0];
    picker.value = "";
    if (!file) return;
    const engine = game();
    if (engine === null) { tell("The game has not started yet."); return; }
    if (files.busy) return;
    if (file.size > UPLOAD_LIMIT) {
      tell("This file is too large to hold the game's records. Nothing was loaded.");
      return;
    }
    files.busy = true;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      engine.FS.writeFile(UPLOAD_PATH, bytes);
      writeText(engine, file.name);
      // The game loads it at its next frame (its writes wait for the
      // browser's storage, which only the game's own frames may do).
      engine._Play_RequestRestore();
      message.textContent = "Loading " + file.name + "…";
    } catch (error) {
      files.busy = false;
      tell("The file could not be read: " + error);
    }
  });

  // The game's answer to a load: the files written, or an error.
  files.restored = function (written) {
    const engine = game();
    if (engine === null) return;
    removeStaged(engine, UPLOAD_PATH);
    const said = readText(engine);
    if (written <= 0) {
      tell(said);
      files.busy = false;
      return;
    }
    files.loads += 1;
    tell(said + " The page reloads now so that the game reads them.");
    keep(engine, (error) => {
      if (error) {
        tell(said + " But the browser could not keep them: " + error);
        files.busy = false;
        return;
      }
      try { sessionStorage.setItem(LOADED_NOTE, said); } catch (ignored) { /* private mode */ }
      location.reload();
    });
  };

  try {
    const loaded = sessionStorage.getItem(LOADED_NOTE);
    if (loaded) {
      sessionStorage.removeItem(LOADED_NOTE);
      tell(loaded + " The game has read them.");
    }
  } catch (ignored) { /* no session storage */ }

  // ---- a dropped replay ---------------------------------------------------

  async function dropped(file) {
    const engine = game();
    if (engine === null) { tell("The game has not started yet."); return; }
    if (file.size > REPLAY_LIMIT) { tell("This file is too large to be a replay."); return; }
    const bytes = new Uint8Array(await file.arrayBuffer());
    engine.FS.writeFile(DROPPED_PATH, bytes);
    if (engine._Play_DropReplay() !== 1) {
      removeStaged(engine, DROPPED_PATH);
      tell(readText(engine) + " (" + file.name + ")");
      return;
    }
    files.drops += 1;
    tell("Playing " + file.name + " as soon as the game is at a menu, a demo or a table.");
  }

  // Anywhere on the page: a file dropped beside the canvas must not make the
  // browser leave the game to show it.
  window.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
  });
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    const file = event.dataTransfer && event.dataTransfer.files && event.dataTransfer.files[0];
    if (file) dropped(file).catch((error) => tell("The file could not be read: " + error));
  });
})();
