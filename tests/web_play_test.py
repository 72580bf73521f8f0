#!/usr/bin/env python3
"""The game page (play.html) in a real browser.

Serves the web build's play/ folder from a plain static server on the
loopback and drives headless Chromium through Selenium, with the page
holding the game between frames (?hold) so that keys are timed by frames:

- the game boots and shows its frames; every frame granted runs once and
  no frame runs ungranted;
- the desktop's keys reach it: X at the title opens the menu and X again
  the route selection, which is a different picture from the title's;
- a run to its finish: route 800 played with the buttons of the golden run
  (tests/data/replays/r800.buttons), one line a frame from the frame the
  recorder starts on, with Z and X key events; then the initials typed with
  the two buttons (X accepts, Z steps the letter);
- the record (with the initials) and the kept replay are in the game's data
  folder, and still there after a reload, read by the desktop's own record
  loader (records-probe); the route selection after the reload shows a
  record line where the first start's showed none;
- the kept replay's bytes are those vantor-replay makes from the same
  buttons, with its seed and colour, but for the initials' word;
- all of it twice: the folder from a plain static server, and the page at
  vantor-scored's /play (its files under /play/<digest>/, under the
  server's content security policy).

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium, or no web build's page).

  web_play_test.py --play BUILD-WEB/play --native BUILD --buttons r800.buttons
"""
import argparse
import base64
import functools
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scored_browser_test as scored  # noqa: E402
import web_viewer_test as viewer  # noqa: E402

SKIP = 77


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def play_state(browser):
    return browser.execute_script("return window.vantorPlay || null")


def wait_for(what, test, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def open_page(browser, url):
    browser.get(url)
    state = wait_for("the page to start", lambda: play_state(browser), 60)
    wait_for("the game to start",
             lambda: (play_state(browser) or {}).get("ready") or
             (play_state(browser) or {}).get("error"), 60)
    state = play_state(browser)
    assert state["error"] is None, "the page failed: %s" % state["error"]
    return state


def step(browser, frames):
    """Lets the game run frames frames and waits until it has shown them."""
    before = play_state(browser)["framesShown"]
    browser.execute_script("window.vantorPlay.step(arguments[0])", frames)
    wait_for("%d frames" % frames,
             lambda: play_state(browser)["framesShown"] >= before + frames)
    # Held again: nothing more runs without a grant.
    time.sleep(0.2)
    shown = play_state(browser)["framesShown"]
    assert shown == before + frames, "%d frames ran for %d granted" % (shown - before, frames)


def key(browser, code, down):
    browser.execute_script(
        "window.dispatchEvent(new KeyboardEvent(arguments[1] ? 'keydown' : 'keyup',"
        " {code: arguments[0]}))", code, down)


def tap(browser, code):
    key(browser, code, True)
    step(browser, 3)
    key(browser, code, False)
    step(browser, 3)


def canvas_bytes(browser):
    return browser.execute_script(
        "const c = document.getElementById('screen');"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "let s = ''; for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i+1], d[i+2]);"
        "return btoa(s);")


DATA_FOLDER = "/home/web_user/.local/share/vantor"
REPLAY_HEADER = 64
NAME_WORD = slice(20, 24)
# The initials typed: A, then C and E (the entry keeps the letter after an
# accept, and Z steps it on by one).
INITIALS = "ACE"
INITIALS_TAPS = ["KeyX", "KeyZ", "KeyZ", "KeyX", "KeyZ", "KeyZ", "KeyX"]

# For the page scripts below: lets the held game run one frame and waits
# until it has been shown (`play` is window.vantorPlay).
ONE_FRAME_JS = """
async function one() {
  const before = play.framesShown;
  play.step(1);
  const deadline = Date.now() + 30000;
  while (play.framesShown < before + 1) {
    if (Date.now() > deadline) throw new Error('a granted frame did not run');
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}
"""

# Plays a list of frames in the page, one granted frame each, with the keys
# of each frame set before it runs (the game reads its buttons right after
# presenting a frame). A frame is [z, x], or null to run until the recorder
# starts (keys up) or, after the run, until it stops (keys as they were).
# Resolves to the frames run, or an error text.
PLAY_FRAMES = """
const frames = arguments[0], done = arguments[arguments.length - 1];
const play = window.vantorPlay;
const held = {KeyZ: false, KeyX: false};
function set(code, down) {
  if (held[code] === down) return;
  held[code] = down;
  window.dispatchEvent(new KeyboardEvent(down ? 'keydown' : 'keyup', {code: code}));
}
""" + ONE_FRAME_JS + """(async () => {
  let ran = 0;
  for (const frame of frames) {
    if (frame === 'start' || frame === 'stop') {
      const want = frame === 'start';
      if (want) { set('KeyZ', false); set('KeyX', false); }
      for (let n = 0; play.recording !== want; n++) {
        if (n > 3000) throw new Error('the recorder did not ' + frame);
        await one(); ran++;
      }
      continue;
    }
    set('KeyZ', frame[0] === 1);
    set('KeyX', frame[1] === 1);
    await one(); ran++;
  }
  set('KeyZ', false); set('KeyX', false);
  return ran;
})().then(done, (error) => done(String(error)));
"""


def read_buttons(path):
    frames = []
    with open(path) as lines:
        for line in lines:
            line = line.strip()
            if line:
                assert len(line) == 2 and set(line) <= set("01"), "bad buttons line %r" % line
                frames.append([int(line[0]), int(line[1])])
    return frames


def play_frames(browser, frames):
    ran = browser.execute_async_script(PLAY_FRAMES, frames)
    assert isinstance(ran, int), "the page's run failed: %s" % ran
    return ran


def data_files(browser):
    """The game's data folder in the page: relative path -> bytes."""
    found = browser.execute_script("""
        const FS = window.vantorPlay.fs(), root = arguments[0], out = {};
        (function walk(dir, prefix) {
          for (const name of FS.readdir(dir)) {
            if (name === '.' || name === '..') continue;
            const path = dir + '/' + name;
            if (FS.isDir(FS.stat(path).mode)) { walk(path, prefix + name + '/'); continue; }
            const bytes = FS.readFile(path);
            let text = '';
            for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
            out[prefix + name] = btoa(text);
          }
        })(root, '');
        return out;""", DATA_FOLDER)
    return {name: base64.b64decode(text) for name, text in found.items()}


def probe_records(probe, files, folder):
    """What the desktop's record loader finds in those files: line key -> rest."""
    home = os.path.join(folder, "data-home")
    for name, content in files.items():
        path = os.path.join(home, "vantor", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)
    answer = subprocess.run([probe], env=dict(os.environ, XDG_DATA_HOME=home),
                            capture_output=True, text=True, timeout=60, check=True)
    facts = {}
    for line in answer.stdout.splitlines():
        words = line.split()
        facts[" ".join(words[:2]) if words[0] in ("file", "replay") else words[0]] = words
    return facts


def desktop_replay(replay_tool, buttons_path, kept, folder):
    """The replay the desktop makes from the buttons, with the kept one's
    seed and colour."""
    seed = int.from_bytes(kept[52:56], "big")
    color = int.from_bytes(kept[16:20], "big")
    out = os.path.join(folder, "desktop.replay")
    subprocess.run([replay_tool, "make", "--route", "800", "--seed", str(seed),
                    "--color", str(color), "--buttons", buttons_path, "-o", out],
                   check=True, timeout=120, capture_output=True)
    with open(out, "rb") as made:
        return made.read()


def without_name(replay):
    return replay[:NAME_WORD.start] + b"\0" * 4 + replay[NAME_WORD.stop:]


def wait_kept(browser):
    """Waits until the page has written every save back to its storage."""
    wait_for("the saves to be kept", lambda: browser.execute_script(
        "const p = window.vantorPlay; return p.syncs > 0 && !p.syncing;"))


def to_route_selection(browser):
    """From a fresh page to the route selection with its lines typed out."""
    step(browser, 400)
    title = canvas_bytes(browser)
    assert len(set(title)) > 16, "the title frame is blank"
    tap(browser, "KeyX")
    step(browser, 60)
    tap(browser, "KeyX")
    step(browser, 200)
    routes = canvas_bytes(browser)
    assert routes != title, "the keys did not reach the game"
    return base64.b64decode(routes)


WIDTH = 320
RECORD_LINE_ROWS = range(213, 236)
TITLE_ROWS = range(0, 36)


def rows(picture, which):
    return b"".join(picture[row * WIDTH * 3:(row + 1) * WIDTH * 3] for row in which)


def play_through(args, url, folder):
    """The whole test on the page at url, in a browser of its own."""
    with tempfile.TemporaryDirectory(dir=folder) as own:
        browser = viewer.make_browser(own)
        try:
            check_play(args, browser, url, own)
        finally:
            browser.quit()


def check_play(args, browser, url, folder):
    frames = read_buttons(args.buttons)
    open_page(browser, url)
    before = to_route_selection(browser)
    print("web_play: boot, title and route selection played with key events")

    # X starts route 800 (the first); the run's buttons go in from the
    # recorder's first frame, and the one frame it records after the run
    # ends keeps the last line's.
    tap(browser, "KeyX")
    ran = play_frames(browser, ["start"] + frames + ["stop"])
    assert ran >= len(frames), "the run took %d frames for %d lines" % (ran, len(frames))
    step(browser, 60)
    for code in INITIALS_TAPS:
        tap(browser, code)
    step(browser, 400)
    wait_kept(browser)
    kept = data_files(browser)
    assert "vntr_rep/r800.replay" in kept, "no kept replay: %s" % sorted(kept)
    facts = probe_records(args.probe, kept, os.path.join(folder, "first"))
    assert facts["load"][1] == "0", facts
    top = facts["top"]
    replay = kept["vntr_rep/r800.replay"]
    replay_time = int.from_bytes(replay[4:8], "big")
    replay_metres = int.from_bytes(replay[8:12], "big")
    assert replay_time > 0, "the kept replay has no time"
    assert top[1:] == [str(replay_time), str(replay_metres), INITIALS], \
        "the record is %s, the replay's %d frames, %d m" % (top, replay_time, replay_metres)
    assert replay[NAME_WORD] == INITIALS.encode() + b"\0", replay[NAME_WORD]
    assert facts["replay 800"][2] == "0", facts["replay 800"]
    print("web_play: a run of route 800 to its finish, %d frames; record %s in %s frames"
          % (ran, INITIALS, top[1]))

    made = desktop_replay(args.replay_tool, args.buttons, replay, folder)
    assert len(made) > REPLAY_HEADER
    assert without_name(replay) == without_name(made), \
        "the kept replay (%d bytes) differs from the desktop's (%d)" % (len(replay), len(made))
    print("web_play: the kept replay's %d bytes are the desktop's" % len(replay))

    # A reload: the page reads the folder back from its storage.
    open_page(browser, url)
    again = data_files(browser)
    for name in ("vntr_rep/r800.replay",) + tuple(n for n in kept if n.endswith(".ee")):
        assert again.get(name) == kept[name], "%s not kept over the reload" % name
    facts = probe_records(args.probe, again, os.path.join(folder, "again"))
    assert facts["top"][1:] == top[1:], facts["top"]
    after = to_route_selection(browser)
    assert rows(after, TITLE_ROWS) == rows(before, TITLE_ROWS), \
        "the two route selections are not at the same frame"
    assert rows(after, RECORD_LINE_ROWS) != rows(before, RECORD_LINE_ROWS), \
        "the route selection shows no record after the reload"
    print("web_play: the record and the kept replay are there after a reload")


def run(args):
    handler = functools.partial(QuietHandler, directory=args.play)
    static = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=static.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory(prefix="vantor-web-play-") as folder:
        try:
            print("web_play: the folder from a plain static server")
            play_through(args, "http://127.0.0.1:%d/play.html?hold" % static.server_port, folder)
        finally:
            static.shutdown()

        # The score server's /play: the page with its files under their
        # contents' address, under the server's content security policy.
        server, port, log_path = scored.start_server(
            args, folder, ["--play", args.play, "--uploads-per-minute", "0"])
        try:
            with open(log_path) as text:
                assert "game page from" in text.read(), "the server did not take the page"
            print("web_play: the page from vantor-scored's /play")
            play_through(args, "http://127.0.0.1:%d/play?hold" % port, folder)
        finally:
            scored.stop_server(server)
    return 0


def not_ready(tag, args, programs, page_file="vantor-play.wasm"):
    """Why a page test cannot run, as its exit status, or None when it can:
    1 when a program of the desktop build is missing, SKIP when the browser,
    its driver, selenium or the web build's page is."""
    for path in programs:
        if not os.access(path, os.X_OK):
            print("%s: no %s (build the desktop first)" % (tag, path))
            return 1
    missing = [name for name, path in (
        ("chromium", scored.find_program("chromium", "chromium-browser")),
        ("chromedriver", scored.find_program("chromedriver"))) if not path]
    if missing or not os.path.exists(os.path.join(args.play, page_file)):
        print("%s: skipped (%s)" % (tag, ", ".join(missing) or "no web build's page"))
        return SKIP
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("%s: skipped (no selenium)" % tag)
        return SKIP
    return None


def page_test_arguments(*extra):
    """The arguments of every page test (the play folder, the desktop build,
    a run's buttons) and the (name, help) ones in `extra`, with the desktop's
    programs the tests run: args.replay_tool, args.probe, args.scored."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--play", required=True, help="the web build's play folder")
    parser.add_argument("--native", required=True, help="the desktop build")
    parser.add_argument("--buttons", required=True, help="the buttons of a run of route 800")
    for name, meaning in extra:
        parser.add_argument(name, required=True, help=meaning)
    args = parser.parse_args()
    args.replay_tool = os.path.join(args.native, "vantor-replay")
    args.probe = os.path.join(args.native, "tests", "records-probe")
    args.scored = os.path.join(args.native, "vantor-scored")
    return args


def main():
    args = page_test_arguments()
    unready = not_ready("web_play", args, (args.replay_tool, args.probe, args.scored))
    return unready if unready is not None else run(args)


if __name__ == "__main__":
    sys.exit(main())
