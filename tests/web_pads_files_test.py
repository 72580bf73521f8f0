#!/usr/bin/env python3
"""The game page's controllers and files, in headless Chromium.

The page's gamepads are scripted: navigator.getGamepads is replaced by one
that returns test pads in the standard mapping, whose buttons the test
presses frame by frame (the page is held between frames, ?hold).

- a pad alone drives the title, the route selection and a whole run of
  route 800 with the golden run's buttons (A the brake, B the accelerator),
  and the initials: the kept replay's bytes are the desktop's;
- Save records downloads an archive that Python's zipfile (and unzip, when
  there is one) reads, holding the data folder's files byte for byte;
- in a fresh profile (no IndexedDB) Load records takes the archive back;
  after the page's reload the records are there and the route selection
  shows the record line;
- hostile archives (a path with .., an oversize entry, a cut one) and a
  damaged record file are refused with a message, without a reload, and
  the folder, in the page and in the browser's storage, is as it was;
- the button swap (a vntr.ini loaded the same way) swaps the pad's two
  buttons; a pad that leaves frees its slot and a pad plugged in after
  takes it: with two pads in the first two slots (one braking, one
  accelerating, swapped) and a third one holding both buttons in the third
  slot, the run records exactly the golden run's buttons;
- a damaged replay dropped on the page is refused with a message and does
  not play; a good one plays back to its end;
- the page from vantor-scored's /play has both scripts under the server's
  content security policy.

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium, or no web build's page).

  web_pads_files_test.py --play BUILD-WEB/play --native BUILD --buttons r800.buttons
      --replays tests/data/replays
"""
import base64
import functools
import http.server
import io
import os
import subprocess
import sys
import tempfile
import threading
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scored_browser_test as scored  # noqa: E402
import web_play_test as play  # noqa: E402
import web_viewer_test as viewer  # noqa: E402

SKIP = 77
BRAKE, ACCEL = 0, 1  # the standard mapping's A and B
KEPT_NAMES = {"vntr.ini", "vntrb.ee", "vntrc.ee"} | {
    "vntr_rep/r%03d.replay" % route for route in range(800, 840)}

PAD_SHIM = """
if (!window.testPads) {
  window.testPads = [];
  Object.defineProperty(navigator, 'getGamepads',
                        {configurable: true, value: () => window.testPads.slice()});
  window.testPad = function (index, id, mapping) {
    if (id === null) { window.testPads[index] = null; return; }
    window.testPads[index] = {id: id, index: index, connected: true,
      mapping: mapping === undefined ? 'standard' : mapping,
      timestamp: 0, axes: [0, 0, 0, 0],
      buttons: Array.from({length: 17}, () => ({pressed: false, touched: false, value: 0}))};
  };
  window.testPress = function (index, button, down) {
    const pressed = window.testPads[index].buttons[button];
    pressed.pressed = down;
    pressed.touched = down;
    pressed.value = down ? 1 : 0;
  };
}
"""

# play.PLAY_FRAMES with pads: the game's brake and accelerator are each a
# [page pad index, button] pressed or released before the frame runs.
PAD_FRAMES = """
const frames = arguments[0], brake = arguments[1], accel = arguments[2];
const done = arguments[arguments.length - 1];
const play = window.vantorPlay;
function set(which, down) { window.testPress(which[0], which[1], down); }
""" + play.ONE_FRAME_JS + """(async () => {
  let ran = 0;
  for (const frame of frames) {
    if (frame === 'start' || frame === 'stop') {
      const want = frame === 'start';
      if (want) { set(brake, false); set(accel, false); }
      for (let n = 0; play.recording !== want; n++) {
        if (n > 3000) throw new Error('the recorder did not ' + frame);
        await one(); ran++;
      }
      continue;
    }
    set(brake, frame[0] === 1);
    set(accel, frame[1] === 1);
    await one(); ran++;
  }
  set(brake, false); set(accel, false);
  return ran;
})().then(done, (error) => done(String(error)));
"""

# Runs frames one at a time until the replay recorder plays back, then
# while it does. Resolves to [frames before, frames played back].
FOLLOW_PLAYBACK = """
const done = arguments[arguments.length - 1];
const play = window.vantorPlay, files = window.vantorFiles;
""" + play.ONE_FRAME_JS + """(async () => {
  let before = 0, during = 0;
  while (files.replayMode() !== 1) {
    if (++before > arguments[0]) return [before, 0];
    await one();
  }
  while (files.replayMode() === 1) {
    if (++during > 20000) break;
    await one();
  }
  return [before, during];
})().then(done, (error) => done(String(error)));
"""

DROP = """
const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], arguments[1]));
window.vantorFiles.message = '';
document.getElementById('screen').dispatchEvent(
    new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
"""


def install_pads(browser):
    browser.execute_script(PAD_SHIM)


def plug(browser, index, pad_id, mapping="standard"):
    browser.execute_script("window.testPad(arguments[0], arguments[1], arguments[2])",
                           index, pad_id, mapping)


def press(browser, index, button, down):
    browser.execute_script("window.testPress(arguments[0], arguments[1], arguments[2])",
                           index, button, down)


def pad_tap(browser, index, button):
    press(browser, index, button, True)
    play.step(browser, 3)
    press(browser, index, button, False)
    play.step(browser, 3)


def play_pad_frames(browser, frames, brake, accel):
    ran = browser.execute_async_script(PAD_FRAMES, frames, brake, accel)
    assert isinstance(ran, int), "the page's run failed: %s" % ran
    return ran


def pads_to_route_selection(browser, index, accel):
    """From a fresh page to the route selection with one pad's accelerator."""
    play.step(browser, 400)
    title = play.canvas_bytes(browser)
    assert len(set(title)) > 16, "the title frame is blank"
    pad_tap(browser, index, accel)
    play.step(browser, 60)
    pad_tap(browser, index, accel)
    play.step(browser, 200)
    routes = play.canvas_bytes(browser)
    assert routes != title, "the pad's button did not reach the game"


def stream_of(replay):
    return replay[52:56] + replay[60:]


def stream_frames(replay):
    length = int.from_bytes(replay[60:64], "big")
    return sum(1 if byte & 0x80 else byte + 1 for byte in replay[64:64 + length])


def new_browser(folder, name):
    own = os.path.join(folder, name)
    os.makedirs(own)
    browser = viewer.make_browser(own)
    downloads = os.path.join(own, "downloads")
    os.makedirs(downloads)
    browser.execute_cdp_cmd("Page.setDownloadBehavior",
                            {"behavior": "allow", "downloadPath": downloads})
    return browser, downloads


def file_message(browser):
    return browser.execute_script("return window.vantorFiles.message")


def give_file(browser, path):
    """Hands a file to the page's Load records control."""
    from selenium.webdriver.common.by import By
    browser.execute_script("window.vantorFiles.message = ''; window.testMarker = 1;")
    picker = browser.find_element(By.ID, "records-file")
    browser.execute_script("arguments[0].hidden = false;", picker)
    picker.send_keys(path)


def serve_until(browser, what, test, seconds=60):
    """Lets the held game run a frame at a time until test() holds: the page
    loads a file in the game's next frame."""
    def frame_then_test():
        # Only the page the file was given to: a reloaded one starts held.
        browser.execute_script("if (window.testMarker && window.vantorPlay) vantorPlay.step(1)")
        return test()
    return play.wait_for(what, frame_then_test, seconds)


def reloaded(browser):
    return browser.execute_script(
        "return document.readyState === 'complete' && window.testMarker === undefined")


def load_and_reload(browser, url, path):
    give_file(browser, path)
    try:
        serve_until(browser, "the page to reload after the load", lambda: reloaded(browser))
    except AssertionError:
        raise AssertionError("no reload after the load; the page says %r" % file_message(browser))
    play.wait_for("the game to start again", lambda: (play.play_state(browser) or {}).get("ready"))
    said = file_message(browser)
    assert "Loaded" in said and "read them" in said, "after the reload the page says %r" % said


def refused(browser, path, expected):
    """Loads a hostile file: refused with a message that says why, no reload."""
    give_file(browser, path)
    said = serve_until(browser, "the refusal of %s" % os.path.basename(path),
                       lambda: file_message(browser))
    assert expected in said and "Nothing was loaded" in said, \
        "%s: the page says %r" % (os.path.basename(path), said)
    assert browser.execute_script("return window.testMarker") == 1, "the page reloaded"
    return said


def wait_download(downloads, name):
    path = os.path.join(downloads, name)
    play.wait_for("the download of " + name, lambda: os.path.exists(path) and not any(
        entry.endswith(".crdownload") for entry in os.listdir(downloads)), 30)
    with open(path, "rb") as made:
        return made.read()


def check_pad_run(args, browser, url, folder, frames):
    """A pad alone plays the run; returns the data folder's files after it."""
    play.open_page(browser, url)
    install_pads(browser)
    plug(browser, 0, "Vantor test pad A (STANDARD GAMEPAD Vendor: 1209 Product: 0001)")
    pads_to_route_selection(browser, 0, ACCEL)
    pad_tap(browser, 0, ACCEL)  # route 800
    ran = play_pad_frames(browser, ["start"] + frames + ["stop"], [0, BRAKE], [0, ACCEL])
    assert ran >= len(frames)
    play.step(browser, 60)
    for code in play.INITIALS_TAPS:
        pad_tap(browser, 0, ACCEL if code == "KeyX" else BRAKE)
    play.step(browser, 400)
    play.wait_kept(browser)
    kept = play.data_files(browser)
    replay = kept.get("vntr_rep/r800.replay")
    assert replay is not None, "no kept replay: %s" % sorted(kept)
    assert replay[play.NAME_WORD] == play.INITIALS.encode() + b"\0", replay[play.NAME_WORD]
    made = play.desktop_replay(args.replay_tool, args.buttons, replay, folder)
    assert play.without_name(replay) == play.without_name(made), \
        "the pad's run (%d bytes) differs from the desktop's (%d)" % (len(replay), len(made))
    print("web_pads: a pad played route 800 to its finish (%d frames) and the initials; "
          "the kept replay is the desktop's" % ran)
    return kept


def check_save(browser, downloads, kept):
    from selenium.webdriver.common.by import By
    browser.find_element(By.ID, "save-records").click()
    archive = wait_download(downloads, "vantor-records.zip")
    said = file_message(browser)
    assert "Saved" in said, said
    with zipfile.ZipFile(io.BytesIO(archive)) as opened:
        assert opened.testzip() is None, "a damaged entry"
        names = set(opened.namelist())
        expected = {name for name in kept if name in KEPT_NAMES}
        assert names == expected, "the archive holds %s, the folder %s" % (names, expected)
        for name in names:
            assert opened.read(name) == kept[name], name + " differs in the archive"
    unzip = scored.find_program("unzip")
    if unzip:
        with tempfile.TemporaryDirectory() as into:
            path = os.path.join(into, "vantor-records.zip")
            with open(path, "wb") as out:
                out.write(archive)
            subprocess.run([unzip, "-q", path, "-d", os.path.join(into, "vantor")], check=True,
                           timeout=60, capture_output=True)
            for name in names:
                with open(os.path.join(into, "vantor", name), "rb") as unpacked:
                    assert unpacked.read() == kept[name], name + " differs after unzip"
    print("web_pads: Save records gave an archive of %d files (%d bytes) that zipfile%s reads"
          % (len(names), len(archive), " and unzip" if unzip else ""))
    return archive


def hostile_files(folder, archive):
    """(file, what the refusal says) for archives and files made to harm."""
    made = []

    def write(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    with zipfile.ZipFile(io.BytesIO(archive)) as good:
        records = good.read("vntrc.ee")
    climbing = io.BytesIO()
    with zipfile.ZipFile(climbing, "w", zipfile.ZIP_STORED) as out:
        out.writestr("vntrc.ee", records)
        out.writestr(zipfile.ZipInfo("../vntrc.ee"), records)
    made.append((write("climbing.zip", climbing.getvalue()), '"../vntrc.ee" is not a file'))
    big = io.BytesIO()
    with zipfile.ZipFile(big, "w", zipfile.ZIP_STORED) as out:
        out.writestr("vntrc.ee", records)
        out.writestr("vntr_rep/r801.replay", b"VNTR" + bytes(4 * 1024 * 1024 + 100))
    made.append((write("oversize.zip", big.getvalue()), "wrong size"))
    made.append((write("cut.zip", archive[:len(archive) * 2 // 3]), "cut short"))
    damaged = bytearray(records)
    damaged[500] ^= 0x40
    made.append((write("vntrc.ee", bytes(damaged)), "damaged"))
    return made


def settings_with_swap():
    # "VNTI", the size after the first 8 bytes, the flags (the swap bit),
    # the proxy's port, then its host name: the header big-endian.
    return (b"VNTI" + (136).to_bytes(4, "big") + (0x20).to_bytes(4, "big") + bytes(4) +
            bytes(128))


def check_load_and_swap(args, browser, url, folder, archive, kept, frames):
    """A fresh profile loads the archive; hostile files change nothing; the
    swap and the slots with three pads."""
    play.open_page(browser, url)
    fresh = play.data_files(browser)
    assert "vntr_rep/r800.replay" not in fresh, sorted(fresh)
    before = play.to_route_selection(browser)
    path = os.path.join(folder, "vantor-records.zip")
    with open(path, "wb") as out:
        out.write(archive)
    load_and_reload(browser, url, path)
    loaded = play.data_files(browser)
    for name, content in kept.items():
        if name in KEPT_NAMES:
            assert loaded.get(name) == content, name + " was not loaded"
    facts = play.probe_records(args.probe, loaded, os.path.join(folder, "loaded"))
    assert facts["top"][3] == play.INITIALS, facts["top"]
    after = play.to_route_selection(browser)
    assert play.rows(after, play.TITLE_ROWS) == play.rows(before, play.TITLE_ROWS)
    assert play.rows(after, play.RECORD_LINE_ROWS) != play.rows(before, play.RECORD_LINE_ROWS), \
        "the route selection shows no record after the load"
    print("web_pads: a fresh profile loaded the archive; the record %s is back" % facts["top"][1:])

    for hostile, expected in hostile_files(folder, archive):
        said = refused(browser, hostile, expected)
        assert play.data_files(browser) == loaded, os.path.basename(hostile) + " changed the folder"
        print("web_pads: %s refused: %s" % (os.path.basename(hostile), said))
    play.open_page(browser, url)
    assert play.data_files(browser) == loaded, "the browser's storage changed"
    print("web_pads: the folder is as it was after a reload")

    swap = os.path.join(folder, "vntr.ini")
    with open(swap, "wb") as out:
        out.write(settings_with_swap())
    load_and_reload(browser, url, swap)
    # Pad P and pad Q take the first two slots; P leaves and R, plugged in at
    # the place P had in the page's list, takes P's slot; S comes last, in
    # the third slot, which the game does not read, and holds both buttons.
    install_pads(browser)
    plug(browser, 0, "Vantor test pad P (STANDARD GAMEPAD Vendor: 1209 Product: 0002)")
    plug(browser, 1, "Vantor test pad Q (STANDARD GAMEPAD Vendor: 1209 Product: 0003)")
    play.step(browser, 5)
    plug(browser, 0, None)
    play.step(browser, 5)
    plug(browser, 0, "Vantor test pad R (STANDARD GAMEPAD Vendor: 1209 Product: 0004)")
    play.step(browser, 5)
    plug(browser, 2, "Vantor test pad S (STANDARD GAMEPAD Vendor: 1209 Product: 0005)")
    press(browser, 2, BRAKE, True)
    press(browser, 2, ACCEL, True)
    # Swapped: A accelerates and B brakes. R accelerates, Q brakes.
    pads_to_route_selection(browser, 0, BRAKE)
    pad_tap(browser, 0, BRAKE)
    ran = play_pad_frames(browser, ["start"] + frames + ["stop"], [1, ACCEL], [0, BRAKE])
    # The finished run is compared with the kept one through slot 0 after
    # the finish line's frames.
    play.step(browser, 120)
    attempt = play.data_files(browser).get("vntr_rep/r000.replay")
    assert attempt is not None, "the run's attempt was not saved: %s" % sorted(play.data_files(browser))
    made = play.desktop_replay(args.replay_tool, args.buttons, attempt, folder)
    assert stream_of(attempt) == stream_of(made), \
        "the swapped pads' run is not the golden run's buttons"
    print("web_pads: with the buttons swapped, pads in the freed slot and the second one "
          "played the golden run (%d frames); the pad in the third slot was not read" % ran)


def check_drop(args, browser, url):
    play.open_page(browser, url)
    play.step(browser, 400)
    with open(os.path.join(args.replays, "r801.replay"), "rb") as given:
        replay = given.read()
    damaged = bytearray(replay)
    damaged[70] ^= 0x01
    browser.execute_script(DROP, base64.b64encode(bytes(damaged)).decode(), "r801.replay")
    said = play.wait_for("the damaged replay's refusal", lambda: file_message(browser), 30)
    assert "damaged" in said, said
    waited = browser.execute_async_script(FOLLOW_PLAYBACK, 300)
    assert waited == [301, 0], "the damaged replay played: %s" % (waited,)
    browser.execute_script(DROP, base64.b64encode(replay).decode(), "r801.replay")
    said = play.wait_for("the replay to be taken", lambda: file_message(browser), 30)
    assert "Playing" in said, said
    before, during = browser.execute_async_script(FOLLOW_PLAYBACK, 600)
    frames = stream_frames(replay)
    assert before <= 600, "the dropped replay did not start"
    # Playback ends when the run does, at the frame its last button byte
    # covers, or one frame later when the recorder runs out.
    assert frames <= during <= frames + 2, \
        "played back %d frames of a %d-frame replay" % (during, frames)
    print("web_pads: a damaged replay was refused; r801.replay played back its %d frames"
          % during)


def check_scored(args, folder):
    server, port, _ = scored.start_server(
        args, folder, ["--play", args.play, "--uploads-per-minute", "0"])
    browser, downloads = new_browser(folder, "scored")
    try:
        play.open_page(browser, "http://127.0.0.1:%d/play?hold" % port)
        present = browser.execute_script(
            "return !!window.vantorPads && !!window.vantorFiles &&"
            " !!document.getElementById('save-records')")
        assert present, "the page's controller or file scripts did not run under /play"
        # A pad the browser knows no mapping for: its buttons by number,
        # button 1 the accelerator as on the desktop.
        install_pads(browser)
        plug(browser, 0, "Vantor test stick (Vendor: 1209 Product: 0009)", "")
        pads_to_route_selection(browser, 0, ACCEL)
        # Before any run the folder holds what the boot wrote: the first
        # settings and the table the server sent.
        browser.execute_script("window.vantorFiles.message = ''")
        kept = play.data_files(browser)
        check_save(browser, downloads, kept)
        print("web_pads: the page at vantor-scored's /play reads an unmapped pad and saves "
              "what its boot kept")
    finally:
        browser.quit()
        scored.stop_server(server)


def run(args):
    frames = play.read_buttons(args.buttons)
    handler = functools.partial(play.QuietHandler, directory=args.play)
    static = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=static.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/play.html?hold" % static.server_port
    with tempfile.TemporaryDirectory(prefix="vantor-web-pads-") as folder:
        try:
            browser, downloads = new_browser(folder, "first")
            try:
                kept = check_pad_run(args, browser, url, folder, frames)
                archive = check_save(browser, downloads, kept)
            finally:
                browser.quit()
            browser, _ = new_browser(folder, "fresh")
            try:
                check_load_and_swap(args, browser, url, folder, archive, kept, frames)
                check_drop(args, browser, url)
            finally:
                browser.quit()
        finally:
            static.shutdown()
        check_scored(args, folder)
    return 0


def main():
    args = play.page_test_arguments(("--replays", "the golden replays"))
    unready = play.not_ready("web_pads", args, (args.replay_tool, args.probe, args.scored))
    return unready if unready is not None else run(args)


if __name__ == "__main__":
    sys.exit(main())
