#!/usr/bin/env python3
"""Screenshots of the game page in headless Chromium, into this folder:
page-boot.png, page-title.png, page-run.png, page-hall-of-fame.png and
page-sent.png.

vantor-scored --play serves the page on the loopback; the page is held
between frames (?hold) and run frame by frame, so every shot is taken at
the same frame each time: the boot console, the title, route 800 played
with the golden run's buttons, its table after the initials, and the run
sent to the server's tables with the link to its row.

  docs/screenshots/play_shots.py [--native build] [--play build-web/play]
"""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import scored_browser_test as scored  # noqa: E402
import web_online_test as online  # noqa: E402
import web_play_test as play  # noqa: E402
import web_viewer_test as viewer  # noqa: E402

RUN_SHOT_FRAME = 700  # into the run: the car over the rolling road


def shoot(browser, name):
    path = os.path.join(HERE, name)
    browser.save_screenshot(path)
    print("  " + name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", default=os.path.join(ROOT, "build"))
    parser.add_argument("--play", default=os.path.join(ROOT, "build-web", "play"))
    parser.add_argument("--buttons",
                        default=os.path.join(ROOT, "tests", "data", "replays", "r800.buttons"))
    args = parser.parse_args()
    args.server = os.path.join(args.native, "vantor-scored")
    args.data = os.path.join(args.native, "car.dat")
    frames = play.read_buttons(args.buttons)
    with tempfile.TemporaryDirectory(prefix="vantor-play-shots-") as folder:
        server, port, _ = scored.start_server(
            args, folder, ["--play", args.play, "--uploads-per-minute", "0"])
        browser = None
        try:
            browser = viewer.make_browser(os.path.join(folder, "browser"))
            # The whole page: the canvas (640x480 at twice its size), the sending panel,
            # key help, the gamepad help and the records' buttons.
            browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 680, "height": 740, "deviceScaleFactor": 1, "mobile": False})
            play.open_page(browser, "http://127.0.0.1:%d/play?hold" % port)
            online.boot_download(browser)
            shoot(browser, "page-boot.png")
            play.step(browser, 350)
            shoot(browser, "page-title.png")
            play.tap(browser, "KeyX")
            play.step(browser, 60)
            play.tap(browser, "KeyX")
            play.step(browser, 200)
            play.tap(browser, "KeyX")
            play.play_frames(browser, ["start"] + frames[:RUN_SHOT_FRAME])
            shoot(browser, "page-run.png")
            play.play_frames(browser, frames[RUN_SHOT_FRAME:] + ["stop"])
            play.step(browser, 60)
            for code in play.INITIALS_TAPS:
                play.tap(browser, code)
            play.step(browser, 150)
            shoot(browser, "page-hall-of-fame.png")
            online.send_run(browser, {"entered", "refused"})
            shoot(browser, "page-sent.png")
        finally:
            if browser is not None:
                browser.quit()
            scored.stop_server(server)
    return 0


if __name__ == "__main__":
    sys.exit(main())
