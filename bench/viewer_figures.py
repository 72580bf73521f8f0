#!/usr/bin/env python3
"""Figures of the run viewer (/watch/<id>), on the loopback only.

Starts vantor-scored with the web build's viewer and a fresh database,
uploads and enters one golden replay, then prints:

- the size of everything the viewer page loads (the page, the engine's
  script and .wasm, the page's script, car.dat and the replay), as sent
  plain and gzip-compressed, and the total;
- how long the first frame takes to appear in headless Chromium: from the
  start of the page's navigation to its first drawn frame (the page's own
  performance.now()), for loads with an empty cache (a new browser profile
  each time) and loads from the browser's cache.

It prints figures and checks nothing; the tests check what the viewer does.

  bench/viewer_figures.py [--native build] [--viewer build-web/viewer] [--loads 5]
"""
import argparse
import gzip
import os
import statistics
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import scored_browser_test as scored  # noqa: E402
import web_viewer_test as viewer_test  # noqa: E402

ROUTE = 805


def fetch(url, gzipped):
    request = urllib.request.Request(url, headers={"Accept-Encoding": "gzip"} if gzipped else {})
    with urllib.request.urlopen(request, timeout=20) as answer:
        body = answer.read()
        encoding = answer.headers.get("Content-Encoding", "")
        return body, encoding, answer.headers.get("Content-Type", "")


def print_sizes(base, paths):
    """Prints what each (name, path) of base weighs as sent, plain and
    gzip-compressed, and their totals; returns the compressed total. What
    the server does not compress is counted as a proxy compressing it would
    send it."""
    print("  %-20s %10s %10s  %s" % ("", "plain", "gzip", "type"))
    total_plain = total_gzip = 0
    for name, path in paths:
        plain, _, kind = fetch(base + path, False)
        packed, encoding, _ = fetch(base + path, True)
        if encoding != "gzip":
            packed = gzip.compress(packed, 9)
        total_plain += len(plain)
        total_gzip += len(packed)
        print("  %-20s %10d %10d  %s%s" % (name, len(plain), len(packed), kind,
                                         "" if encoding == "gzip" else " (gzip here)"))
    print("  %-20s %10d %10d" % ("total", total_plain, total_gzip))
    return total_gzip


def sizes(base, watch_path, page_html):
    import re
    viewer_base = re.search(r'data-archive="(/viewer/[0-9a-f]+/)car.dat"', page_html).group(1)
    replay = re.search(r'data-replay="([^"]+)"', page_html).group(1)
    paths = [("the page", watch_path)] + [
        (name, viewer_base + name) for name in
        ("vantor-viewer.js", "vantor-viewer.wasm", "viewer.js", "car.dat")] + [
        ("the replay", replay)]
    print("What /watch/<id> loads (bytes as sent):")
    total_gzip = print_sizes(base, paths)
    print("  total compressed: %.1f KiB (%.2f MB)" % (total_gzip / 1024.0, total_gzip / 1e6))


def first_frame(browser, url):
    browser.get(url)
    state = viewer_test.wait_ready(browser)
    return state["firstFrameMs"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--viewer", default=os.path.join(HERE, "..", "build-web", "viewer"))
    parser.add_argument("--replays", default=os.path.join(HERE, "..", "tests", "data", "replays"))
    parser.add_argument("--loads", type=int, default=5)
    args = parser.parse_args()
    missing = scored.missing_build(args, os.path.join(args.viewer, "vantor-viewer.wasm"))
    if missing is not None:
        print("missing %s: build the desktop and the web build first" % missing)
        return 2
    loads = max(1, min(args.loads, 20))
    with tempfile.TemporaryDirectory(prefix="vantor-viewer-figures-") as folder:
        server, port, _ = scored.start_server(
            args, folder, ["--viewer", args.viewer, "--uploads-per-minute", "0"])
        try:
            with open(os.path.join(args.replays, "r%d.replay" % ROUTE), "rb") as f:
                run_id = scored.upload(port, f.read())
            scored.enter(port, run_id, "FIG")
            base = "http://127.0.0.1:%d" % port
            watch = "/watch/" + run_id
            page, _, _ = fetch(base + watch, False)
            sizes(base, watch, page.decode("utf-8"))

            print("First frame drawn, ms from the start of the page's navigation:")
            cold = []
            for i in range(loads):
                browser = viewer_test.make_browser(os.path.join(folder, "cold%d" % i))
                try:
                    cold.append(first_frame(browser, base + watch))
                finally:
                    browser.quit()
            warm = []
            browser = viewer_test.make_browser(os.path.join(folder, "warm"))
            try:
                first_frame(browser, base + watch)
                for _ in range(loads):
                    warm.append(first_frame(browser, base + watch))
            finally:
                browser.quit()
            for name, values in (("empty cache", cold), ("from the cache", warm)):
                print("  %-15s median %6.0f  (%s)" % (name, statistics.median(values),
                                                     ", ".join("%.0f" % v for v in values)))
            print("  machine: %d processors, load average %.2f" % (os.cpu_count(),
                                                                    os.getloadavg()[0]))
        finally:
            scored.stop_server(server)
    return 0


if __name__ == "__main__":
    sys.exit(main())
