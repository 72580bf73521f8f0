#!/usr/bin/env python3
"""The game page (play.html) in a real browser.

Serves the web build's play/ folder from a plain static server on the
loopback and drives headless Chromium through Selenium, with the page
holding the game between frames (?hold) so that keys are timed by frames:

- the game boots and shows its frames; every frame granted runs once and
  no frame runs ungranted;
- the desktop's keys reach it: X at the title opens the menu and X again
  the route selection, which is a different picture from the title's;

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium, or no web build's page).

  web_play_test.py --play BUILD-WEB/play
"""
import argparse
import functools
import http.server
import os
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


def run(args):
    handler = functools.partial(QuietHandler, directory=args.play)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/play.html?hold" % server.server_port
    with tempfile.TemporaryDirectory() as folder:
        browser = viewer.make_browser(folder)
        try:
            open_page(browser, url)
            step(browser, 400)
            title = canvas_bytes(browser)
            assert len(set(title)) > 16, "the title frame is blank"
            tap(browser, "KeyX")
            step(browser, 60)
            tap(browser, "KeyX")
            step(browser, 60)
            routes = canvas_bytes(browser)
            assert routes != title, "the keys did not reach the game"
            print("web_play: boot, title and route selection played with key events")
        finally:
            browser.quit()
            server.shutdown()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--play", required=True, help="the web build's play folder")
    args = parser.parse_args()
    missing = [name for name, path in (
        ("chromium", scored.find_program("chromium", "chromium-browser")),
        ("chromedriver", scored.find_program("chromedriver"))) if not path]
    if missing or not os.path.exists(os.path.join(args.play, "vantor-play.wasm")):
        print("web_play: skipped (%s)" % (", ".join(missing) or "no web build's page"))
        return SKIP
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("web_play: skipped (no selenium)")
        return SKIP
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
