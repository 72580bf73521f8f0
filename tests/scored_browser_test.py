#!/usr/bin/env python3
"""The score server's pages in a real browser.

Starts vantor-scored on the loopback with a fresh database, uploads golden
replays with the companion tool's exact bytes, then drives headless Chromium
through Selenium: opens the entry page of one upload, types initials, submits,
and checks that the leaderboard shows the run with a working replay link.
A second submit of the same form must say the run was entered before.

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium on this machine).

  scored_browser_test.py --server BUILD/vantor-scored --data BUILD/car.dat \
      --replays tests/data/replays [--screenshots docs/screenshots]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def find_program(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def missing_build(args, page_file):
    """Sets args.server and args.data to the desktop build's (args.native);
    the first of them and `page_file` (the web build's) not built yet, or None."""
    args.server = os.path.join(args.native, "vantor-scored")
    args.data = os.path.join(args.native, "car.dat")
    for path in (args.server, args.data, page_file):
        if not os.path.exists(path):
            return path
    return None


def tool_base64(data):
    """Base64 in lines of 64 characters joined by line feeds, as the tool writes it."""
    import base64
    text = base64.b64encode(data).decode("ascii")
    return "\n".join(text[i:i + 64] for i in range(0, len(text), 64))


def tool_body(replay):
    """The multipart body the companion tool sends for a replay file."""
    return ("--------AaXx00\n"
            "Content-Disposition: form-data; name=\"MAX_FILE_SIZE\"\n"
            "\n"
            "1048576\n"
            "--------AaXx00\n"
            "Content-Disposition: form-data; name=\"frep\"; filename=\"tmp.vnr\"\n"
            "Content-Type: application/octet-stream; Encoding: base64\n"
            "\n" + tool_base64(replay) + "\n"
            "--------AaXx00--").encode("ascii")


def upload(port, replay):
    """Posts the replay exactly as the companion tool does; returns the id."""
    body = tool_body(replay)
    head = ("POST /sw/vntr/hsentry/0/ HTTP/1.1\n"
            "Host: 127.0.0.1\n"
            "User-Agent: VantorTool/050723;en\n"
            "Connection: close\n"
            "Content-Type: multipart/form-data; boundary=------AaXx00\n"
            "Content-Length: %d\n\n" % len(body)).encode("ascii")
    with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
        sock.sendall(head + body + b"\n\n")
        answer = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
    text = answer.decode("latin-1")
    match = re.search(r"^\*\*ID:([0-9a-f]{32})", text, re.MULTILINE)
    if not text.startswith("HTTP/1.1 200") or not match:
        raise AssertionError("upload refused: " + text[:300])
    return match.group(1)


def enter(port, run_id, initials):
    data = ("UNIQUE_ID=%s&INITIALS=%s" % (run_id, initials)).encode("ascii")
    request = urllib.request.Request("http://127.0.0.1:%d/sw/vntr/hsentry/1/" % port, data=data)
    with urllib.request.urlopen(request, timeout=20) as answer:
        return answer.status


def stop_server(server):
    """Asks the server to stop, and makes it if it has not within 20 s."""
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=20)
    except subprocess.TimeoutExpired:
        server.kill()


def start_server(args, folder, extra=()):
    """Starts vantor-scored (args.server, else the desktop build's in
    args.native) on a loopback port with a database in `folder`; returns the
    process, its port and its log's path."""
    program = getattr(args, "server", None) or os.path.join(args.native, "vantor-scored")
    data = getattr(args, "data", None) or os.path.join(args.native, "car.dat")
    log_path = os.path.join(folder, "server.log")
    log = open(log_path, "w")
    server = subprocess.Popen(
        [program, "--data", data, "--db", os.path.join(folder, "scores.sqlite"),
         "--listen", "127.0.0.1:0"] + list(extra),
        stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        with open(log_path) as text:
            match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", text.read())
        if match:
            return server, int(match.group(1)), log_path
        if server.poll() is not None:
            break
        time.sleep(0.1)
    server.kill()
    with open(log_path) as text:
        raise AssertionError("the server did not start:\n" + text.read())


def make_browser(folder):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = find_program("chromium", "chromium-browser")
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--window-size=412,915", "--user-data-dir=" + os.path.join(folder, "profile")):
        options.add_argument(flag)
    service = Service(executable_path=find_program("chromedriver"))
    return webdriver.Chrome(service=service, options=options)


def body_text_once(browser, wanted, seconds=30):
    """The page's text once it holds `wanted`: a submitted form's answer
    arrives after submit() returns: the old page's body goes stale, and
    between the two pages there may be no body at all."""
    from selenium.common.exceptions import (NoSuchElementException,
                                            StaleElementReferenceException)
    from selenium.webdriver.common.by import By
    deadline = time.monotonic() + seconds
    text = ""
    while time.monotonic() < deadline:
        try:
            text = browser.find_element(By.TAG_NAME, "body").text
        except (NoSuchElementException, StaleElementReferenceException):
            text = ""
        if wanted in text:
            return text
        time.sleep(0.05)
    return text


def screenshot(browser, folder, name):
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    # The whole page, as a phone 412 pixels wide shows it.
    metrics = {"width": 412, "height": 915, "deviceScaleFactor": 1, "mobile": True}
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
    height = browser.execute_script("return document.documentElement.scrollHeight")
    metrics["height"] = max(400, min(int(height), 4000))
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
    browser.save_screenshot(os.path.join(folder, name))
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def run(args):
    missing = [name for name, found in (
        ("chromium", find_program("chromium", "chromium-browser")),
        ("chromedriver", find_program("chromedriver"))) if not found]
    try:
        import selenium  # noqa: F401
    except ImportError:
        # Debian's python3-selenium lives with the system's interpreter; a
        # python3 of another installation first in PATH does not see it.
        system = "/usr/bin/python3"
        if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
            os.execv(system, [system] + sys.argv)
        missing.append("python3-selenium")
    if missing:
        print("SKIP: the browser test needs " + ", ".join(missing) +
              " (tools/install-deps.sh installs them)")
        return SKIP

    with tempfile.TemporaryDirectory(prefix="vantor-scored-browser-") as folder:
        server, port, log_path = start_server(args, folder)
        browser = None
        try:
            replays = {}
            for route in (800, 801, 805, 811, 813):
                with open(os.path.join(args.replays, "r%d.replay" % route), "rb") as f:
                    replays[route] = f.read()
            ids = {route: upload(port, data) for route, data in replays.items()}
            # Others are on the tables already.
            for route, initials in ((801, "ACE"), (811, "K.O"), (813, "R%26D")):
                assert enter(port, ids[route], initials) == 200

            browser = make_browser(folder)
            from selenium.webdriver.common.by import By
            base = "http://127.0.0.1:%d" % port
            entry = base + "/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=" + ids[805]
            browser.get(entry)
            assert "Enter your run" in browser.title, browser.title
            body = body_text_once(browser, "Route 805: 1,000m in 0'56.88")
            assert "Route 805: 1,000m in 0'56.88" in body, body
            screenshot(browser, args.screenshots, "scored-entry.png")

            field = browser.find_element(By.ID, "initials")
            field.send_keys("vtr")
            field.submit()
            body = body_text_once(browser, "on the online tables as VTR")
            assert "on the online tables as VTR" in body, body
            screenshot(browser, args.screenshots, "scored-entered.png")

            # The same form again: entered once only.
            browser.get(entry)
            body = body_text_once(browser, "entered before, as VTR")
            assert "entered before, as VTR" in body, body
            assert not browser.find_elements(By.ID, "initials")

            browser.get(base + "/")
            row = browser.find_element(By.ID, "run-" + ids[805])
            cells = [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            assert cells[0] == "1" and cells[3] == "VTR", cells
            assert cells[1].strip() == "1,000m", cells
            link = row.find_element(By.LINK_TEXT, "replay").get_attribute("href")
            with urllib.request.urlopen(link, timeout=20) as answer:
                served = answer.read()
            # The run as the server keeps it: same time, distance and route,
            # the entered initials, the stream cut at the run's end.
            assert served[:4] == b"VNTR", served[:4]
            assert served[4:16] == replays[805][4:16], "the replay link serves another run"
            assert served[20:24] == b"VTR\0", served[20:24]
            assert 64 < len(served) <= len(replays[805]), len(served)
            assert "R&D" in browser.find_element(By.ID, "run-" + ids[813]).text
            # A run not entered is not on the board.
            assert not browser.find_elements(By.ID, "run-" + ids[800])
            screenshot(browser, args.screenshots, "scored-leaderboard.png")
        finally:
            if browser is not None:
                browser.quit()
            server.send_signal(signal.SIGTERM)
            try:
                code = server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
                raise AssertionError("the server did not stop on SIGTERM")
        with open(log_path) as text:
            log = text.read()
        assert code == 0, "the server exited with %d:\n%s" % (code, log)
        assert "stopping on SIGTERM" in log and "stopped" in log, log
    print("browser test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--replays", required=True)
    parser.add_argument("--screenshots", default="")
    args = parser.parse_args()
    try:
        return run(args)
    except AssertionError as problem:
        print("FAILED: %s" % problem)
        return 1


if __name__ == "__main__":
    sys.exit(main())
