#!/usr/bin/env python3
"""The run viewer of the score server's pages in a real browser.

Starts vantor-scored on the loopback with the web build's viewer and a fresh
database, uploads and enters every golden replay, then drives headless
Chromium through Selenium:

- the leaderboard links a record to its viewer page; clicking it plays the
  run (the frame counter moves), pause holds it, restart starts it again,
  and at 4x it plays on to its finish;
- every golden replay, played to its end in the browser, ends with the time,
  distance and finish the desktop's vantor-replay gives for it;
- pixel identity: for a few golden replays, frames N read back from the
  canvas are, byte for byte, frames N of the desktop game's own picture
  (vantor-headless --dump-replay-frame, the palette applied), the last frame
  included and no frame beyond it. The run's blinking texts keep time with
  the engine's frame count, which in the game depends on how long the boot
  and menus took; the viewer is started from the game's count.

It prints, never checks, how long the first frame took to appear.

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium, or no web build's viewer).

  web_viewer_test.py --native BUILD --viewer BUILD-WEB/viewer \\
      --replays tests/data/replays [--screenshots docs/screenshots]
"""
import argparse
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scored_browser_test as scored  # noqa: E402

SKIP = 77
# Replays whose pictures are compared: a fixed route, a random route, and an
# infinite route that ends in a crash (debris, the fade, "failed.").
PIXEL_ROUTES = (800, 805, 813)


def native_checks(args):
    """vantor-replay's check line of every golden replay, by route."""
    files = sorted(name for name in os.listdir(args.replays) if name.endswith(".replay"))
    out = subprocess.run([os.path.join(args.native, "vantor-replay"), "check", "--data",
                          os.path.join(args.native, "car.dat")] +
                         [os.path.join(args.replays, name) for name in files],
                         check=True, capture_output=True, text=True).stdout
    checks = {}
    for line in out.splitlines():
        check = json.loads(line)
        checks[check["route"]] = check
    return checks


def headless_frames(args, folder, route, numbers, run_frames):
    """The desktop game's pictures of the replay's frames, as RGB bytes (None
    for a frame the game did not show), and the engine's frame count when the
    run began there."""
    paths = {n: os.path.join(folder, "r%d-%d.ppm" % (route, n)) for n in numbers}
    command = [os.path.join(args.native, "vantor-headless"), "--data-home",
               os.path.join(folder, "home"), "--frames", str(run_frames + 4000)]
    for number, path in paths.items():
        command += ["--dump-replay-frame", "%d:%s" % (number, path)]
    command.append(os.path.join(args.replays, "r%d.replay" % route))
    out = subprocess.run(command, check=True, capture_output=True, text=True, timeout=300).stdout
    match = re.search(r"^replay run began at frame count: (\d+)$", out, re.MULTILINE)
    assert match, "the desktop game did not play the replay:\n" + out
    frames = {}
    for number, path in paths.items():
        if not os.path.exists(path):
            frames[number] = None
            continue
        with open(path, "rb") as f:
            data = f.read()
        header = b"P6\n320 240\n255\n"
        assert data.startswith(header), "not a 320x240 PPM: %r" % data[:20]
        frames[number] = data[len(header):]
    return frames, int(match.group(1))


def make_browser(folder):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = scored.find_program("chromium", "chromium-browser")
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--window-size=1000,900", "--user-data-dir=" + os.path.join(folder, "profile")):
        options.add_argument(flag)
    service = Service(executable_path=scored.find_program("chromedriver"))
    return webdriver.Chrome(service=service, options=options)


def viewer_state(browser):
    return browser.execute_script(
        "const v = window.vantorViewer; return v && {ready: v.ready, error: v.error, "
        "frame: v.frame, over: v.over, time: v.time, metres: v.metres, "
        "finished: v.finished, loadedMs: v.loadedMs, openedMs: v.openedMs, "
        "firstFrameMs: v.firstFrameMs};")


def wait_ready(browser, seconds=30):
    deadline = time.time() + seconds
    state = None
    while time.time() < deadline:
        state = viewer_state(browser)
        if state and (state["ready"] or state["error"]):
            break
        time.sleep(0.05)
    assert state and state["ready"], "the viewer did not start: %r" % (state,)
    return state


def canvas_rgb(browser):
    text = browser.execute_script(
        "const c = document.getElementById('screen');"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "const parts = [];"
        "for (let i = 0; i < d.length; i += 4 * 4096) {"
        "  let s = '';"
        "  for (let j = i; j < Math.min(d.length, i + 4 * 4096); j += 4)"
        "    s += String.fromCharCode(d[j], d[j + 1], d[j + 2]);"
        "  parts.push(s);"
        "}"
        "return [c.width, c.height, btoa(parts.join(''))];")
    width, height, data = text
    assert (width, height) == (320, 240), (width, height)
    return base64.b64decode(data)


def screenshot(browser, folder, name):
    if folder:
        os.makedirs(folder, exist_ok=True)
        browser.save_screenshot(os.path.join(folder, name))


def check_controls(browser, base, ids, screenshots):
    """A click on a record's watch link plays it; pause, restart, speed."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    browser.get(base + "/")
    row = browser.find_element(By.ID, "run-" + ids[805])
    assert row.find_element(By.LINK_TEXT, "replay")
    screenshot(browser, screenshots, "viewer-leaderboard.png")
    row.find_element(By.LINK_TEXT, "watch").click()
    assert browser.current_url == base + "/watch/" + ids[805], browser.current_url
    assert "Watch the run" in browser.title, browser.title
    state = wait_ready(browser)
    print("first frame of r805 drawn %.0f ms after the page began" % state["firstFrameMs"])
    body = browser.find_element(By.TAG_NAME, "body").text
    assert "Route 805: 1,000m in 0'56.88 by WEB" in body, body
    assert "no sound" in body, body

    time.sleep(1.5)
    playing = viewer_state(browser)
    assert playing["frame"] > 20, "the run does not play: %r" % (playing,)
    counter = int(browser.find_element(By.ID, "frame").text)
    assert abs(counter - viewer_state(browser)["frame"]) < 200, counter
    screenshot(browser, screenshots, "viewer-playing.png")

    play = browser.find_element(By.ID, "play")
    assert play.text == "Pause", play.text
    play.click()
    paused = viewer_state(browser)["frame"]
    time.sleep(0.5)
    assert viewer_state(browser)["frame"] == paused, "pause does not hold the run"
    assert play.text == "Play", play.text

    browser.find_element(By.ID, "restart").click()
    assert viewer_state(browser)["frame"] < paused, "restart does not start again"

    # Faster: 4x goes four game frames per sixtieth of a second.
    Select(browser.find_element(By.ID, "speed")).select_by_visible_text("4x")
    start = viewer_state(browser)["frame"]
    browser.find_element(By.ID, "play").click()
    time.sleep(1.0)
    fast = viewer_state(browser)["frame"] - start
    assert fast > 60, "4x plays %d frames in a second" % fast

    # On to the finish, as the browser's animation frames pace it.
    deadline = time.time() + 120
    while not viewer_state(browser)["over"] and time.time() < deadline:
        time.sleep(0.25)
    state = viewer_state(browser)
    assert state["over"] and state["finished"], "the run did not play to its finish: %r" % state
    status = browser.find_element(By.ID, "status").text
    assert status == "Finished: 1000m in 0'56.88", status
    assert browser.find_element(By.ID, "play").text == "Play"


def check_times(browser, base, ids, checks):
    """Every golden replay, played to its end, ends as the desktop's does."""
    for route in sorted(ids):
        browser.get(base + "/watch/" + ids[route])
        wait_ready(browser)
        browser.execute_script("vantorViewer.seek(1e9);")
        state = viewer_state(browser)
        check = checks[route]
        assert state["over"], (route, state)
        got = (state["time"], state["metres"], state["finished"])
        wanted = (check["time"], check["distance"], check["finished"])
        assert got == wanted, "route %d: the browser ends at %r, the desktop at %r" % (
            route, got, wanted)
        status = browser.execute_script("return document.getElementById('status').textContent")
        assert ("%dm" % check["distance"]) in status, status
    print("%d golden replays end in the browser as on the desktop" % len(ids))


def check_pixels(args, browser, base, ids, checks, folder, screenshots):
    """Frames N of the viewer are frames N of the desktop game."""
    compared = 0
    for route in PIXEL_ROUTES:
        browser.get(base + "/watch/" + ids[route])
        wait_ready(browser)
        last = browser.execute_script("return vantorViewer.seek(1e9);")
        run_frames = checks[route]["frames"]
        numbers = sorted({0, 1, 2, 61, 250, last // 3, last // 2, last - 60, last - 1, last,
                          last + 1})
        desktop, start_count = headless_frames(args, folder, route, numbers, run_frames)
        assert desktop[last] is not None, "the desktop shows no frame %d of r%d" % (last, route)
        assert desktop[last + 1] is None, "the desktop shows more frames of r%d" % route
        for number in numbers:
            if number > last:
                continue
            # The run's blinking texts keep time with the game's frame count.
            shown = browser.execute_script("return vantorViewer.seek(arguments[0], arguments[1]);",
                                           number, start_count)
            assert shown == number, (route, number, shown)
            web = canvas_rgb(browser)
            if web != desktop[number]:
                differing = sum(1 for i in range(0, len(web), 3)
                                if web[i:i + 3] != desktop[number][i:i + 3])
                raise AssertionError("r%d frame %d: %d pixels differ from the desktop's" %
                                     (route, number, differing))
            compared += 1
        # The finish line of a random route, the breaking car of an endless one.
        moments = {805: (last - 238, "viewer-finish.png"), 813: (last - 130, "viewer-crash.png")}
        if screenshots and route in moments:
            browser.execute_script("vantorViewer.seek(arguments[0]);", moments[route][0])
            screenshot(browser, screenshots, moments[route][1])
    print("%d frames of %d replays are byte for byte the desktop game's" %
          (compared, len(PIXEL_ROUTES)))


def run(args):
    missing = [name for name, found in (
        ("chromium", scored.find_program("chromium", "chromium-browser")),
        ("chromedriver", scored.find_program("chromedriver"))) if not found]
    try:
        import selenium  # noqa: F401
    except ImportError:
        system = "/usr/bin/python3"
        if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
            os.execv(system, [system] + sys.argv)
        missing.append("python3-selenium")
    for name in ("vantor-viewer.js", "vantor-viewer.wasm", "viewer.js"):
        if not os.path.exists(os.path.join(args.viewer, name)):
            missing.append("the web build's " + name)
    for name in ("vantor-scored", "vantor-headless", "vantor-replay", "car.dat"):
        if not os.path.exists(os.path.join(args.native, name)):
            missing.append("the desktop build's " + name)
    if missing:
        print("SKIP: the viewer's browser test needs " + ", ".join(missing))
        return SKIP

    checks = native_checks(args)
    with tempfile.TemporaryDirectory(prefix="vantor-web-viewer-") as folder:
        server, port, log_path = scored.start_server(
            args, folder, ["--viewer", args.viewer, "--uploads-per-minute", "0"])
        browser = None
        try:
            with open(log_path) as text:
                assert "run viewer from" in text.read(), "the server did not take the viewer"
            ids = {}
            for route in sorted(checks):
                with open(os.path.join(args.replays, "r%d.replay" % route), "rb") as f:
                    ids[route] = scored.upload(port, f.read())
                assert scored.enter(port, ids[route], "WEB") == 200
            browser = make_browser(folder)
            base = "http://127.0.0.1:%d" % port
            check_controls(browser, base, ids, args.screenshots)
            check_times(browser, base, ids, checks)
            check_pixels(args, browser, base, ids, checks, folder, args.screenshots)
        finally:
            if browser is not None:
                browser.quit()
            scored.stop_server(server)
    print("viewer browser test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True, help="the desktop build's folder")
    parser.add_argument("--viewer", required=True, help="the web build's viewer folder")
    parser.add_argument("--replays", required=True)
    parser.add_argument("--screenshots", default="")
    args = parser.parse_args()
    args.native = os.path.abspath(args.native)
    args.viewer = os.path.abspath(args.viewer)
    args.replays = os.path.abspath(args.replays)
    try:
        return run(args)
    except AssertionError as problem:
        print("FAILED: %s" % problem)
        return 1


if __name__ == "__main__":
    sys.exit(main())
