#!/usr/bin/env python3
"""Figures of the game page (/play), on the loopback only.

Starts vantor-scored --play with the web build's page and a fresh database,
then prints:

- the size of everything the page loads (the page, its style sheet and
  scripts, the game's script and .wasm, car.dat), as sent plain and
  gzip-compressed, per file and in all, against the goal of 1 MB;
- how long the boot's first frame takes to appear in headless Chromium:
  from the start of the navigation (performance.now() counts from it) to
  the first frame the page draws into its canvas, with an empty cache (a
  new browser profile each time) and from the browser's cache;
- game frames a second over 10 s with the browser's animation frames
  driven at 60 Hz and at 120 Hz (a stand-in for requestAnimationFrame,
  installed before the page's scripts, calls back at that rate), beside the
  display frames the page was offered.

It prints figures and checks nothing; the tests check what the page does.

  bench/play_figures.py [--native build] [--play build-web/play] [--loads 5]
"""
import argparse
import os
import re
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import scored_browser_test as scored  # noqa: E402
import viewer_figures  # noqa: E402
import web_viewer_test as viewer_test  # noqa: E402

# Installed before any script of the page: the time of the first frame put
# into the canvas, and (with a rate) animation frames at that rate.
FIRST_FRAME = """
(function () {
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function () {
    if (window.firstFrameMs === undefined) window.firstFrameMs = performance.now();
    return put.apply(this, arguments);
  };
})();
"""

DISPLAY = """
(function () {
  const period = 1000 / %(hz)d;
  let waiting = [], next = performance.now() + period;
  window.displayFrames = 0;
  function tick() {
    const now = performance.now();
    window.displayFrames += 1;
    const callbacks = waiting;
    waiting = [];
    for (const callback of callbacks) callback(now);
    next += period;
    if (next < now) next = now + period;
    setTimeout(tick, Math.max(0, next - performance.now()));
  }
  setTimeout(tick, period);
  window.requestAnimationFrame = function (callback) { waiting.push(callback); return 1; };
})();
"""


def sizes(base):
    page, _, _ = viewer_figures.fetch(base + "/play", False)
    html = page.decode("utf-8")
    play_base = re.search(r'<base href="(/play/[0-9a-f]+/)">', html).group(1)
    named = re.findall(r'(?:src|href)="([^"/:]+\.(?:js|css))"', html)
    # The game's script fetches its .wasm, and the page car.dat.
    names = named + ["vantor-play.wasm", "car.dat"]
    print("What /play loads (bytes as sent):")
    total_gzip = viewer_figures.print_sizes(
        base, [("the page", "/play")] + [(name, play_base + name) for name in names])
    print("  total compressed: %.1f KiB (%.3f MB; goal 1 MB)" % (total_gzip / 1024.0,
                                                                total_gzip / 1e6))


def browser_with(folder, scripts):
    browser = viewer_test.make_browser(folder)
    for script in scripts:
        browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": script})
    return browser


def first_frame(browser, url):
    browser.get(url)
    deadline = time.time() + 30
    while time.time() < deadline:
        value = browser.execute_script("return window.firstFrameMs === undefined ? null :"
                                       " window.firstFrameMs")
        if value is not None:
            return value
        time.sleep(0.02)
    raise RuntimeError("no frame drawn in 30 s")


def frame_rate(folder, url, hz, seconds):
    browser = browser_with(folder, [DISPLAY % {"hz": hz}])
    try:
        browser.get(url)
        deadline = time.time() + 30
        while not browser.execute_script("return !!(window.vantorPlay && vantorPlay.ready)"):
            if time.time() > deadline:
                raise RuntimeError("the game did not start")
            time.sleep(0.05)
        time.sleep(2)  # past the boot's first frames
        take = "return [vantorPlay.frameCount, window.displayFrames, performance.now()]"
        game0, shown0, at0 = browser.execute_script(take)
        time.sleep(seconds)
        game1, shown1, at1 = browser.execute_script(take)
        elapsed = (at1 - at0) / 1000.0
        return (game1 - game0) / elapsed, (shown1 - shown0) / elapsed
    finally:
        browser.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--play", default=os.path.join(HERE, "..", "build-web", "play"))
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    missing = scored.missing_build(args, os.path.join(args.play, "vantor-play.wasm"))
    if missing is not None:
        print("missing %s: build the desktop and the web build first" % missing)
        return 2
    loads = max(1, min(args.loads, 20))
    seconds = max(1.0, min(args.seconds, 60.0))
    with tempfile.TemporaryDirectory(prefix="vantor-play-figures-") as folder:
        server, port, _ = scored.start_server(
            args, folder, ["--play", args.play, "--uploads-per-minute", "0"])
        try:
            base = "http://127.0.0.1:%d" % port
            sizes(base)

            print("Boot's first frame drawn, ms from the start of the navigation (goal 1000):")
            cold = []
            for i in range(loads):
                browser = browser_with(os.path.join(folder, "cold%d" % i), [FIRST_FRAME])
                try:
                    cold.append(first_frame(browser, base + "/play"))
                finally:
                    browser.quit()
            warm = []
            browser = browser_with(os.path.join(folder, "warm"), [FIRST_FRAME])
            try:
                first_frame(browser, base + "/play")
                for _ in range(loads):
                    warm.append(first_frame(browser, base + "/play"))
            finally:
                browser.quit()
            for name, values in (("empty cache", cold), ("from the cache", warm)):
                print("  %-15s median %6.0f  max %6.0f  (%s)" % (
                    name, statistics.median(values), max(values),
                    ", ".join("%.0f" % v for v in values)))

            print("Game frames a second over %.0f s (goal 60 whatever the display's rate):"
                  % seconds)
            for hz in (60, 120):
                game, shown = frame_rate(os.path.join(folder, "rate%d" % hz), base + "/play",
                                         hz, seconds)
                print("  display at %3d Hz: %6.2f game frames/s, %6.2f display frames/s"
                      % (hz, game, shown))
            print("  machine: %d processors, load average %.2f" % (os.cpu_count(),
                                                                    os.getloadavg()[0]))
        finally:
            scored.stop_server(server)
    return 0


if __name__ == "__main__":
    sys.exit(main())
