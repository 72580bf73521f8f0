#!/usr/bin/env python3
"""The game page's online tables in a real browser, with a real vantor-scored.

Starts vantor-scored from the desktop build on the loopback (a fresh
database, --play with the web build's page) and drives headless Chromium
through Selenium, each page in a browser of its own (a fresh data folder):

- the boot's download: the page at the server prints "Downloading
  Records... OK." on the boot console; a page from a plain static server,
  which has no score file, prints the game's failure ("Error:", then the
  404 status line) and goes on to the title, as it does (with the game's
  texts) when that server never answers or answers without end;
- a run of route 800 to its finish (the golden run's buttons, as
  web_play_test.py plays them) with the initials ACE typed in the game's
  entry: the game's news of the kept run makes the page offer to send it;
  the request the page sends is the companion tool's, byte for byte; sent,
  the server verifies it, the page enters it as ACE, and its link opens the
  leaderboard at the run's row, which shows ACE;
- a second page at the same server downloads the tables at its boot: the
  records the game loads (the desktop's own loader, records-probe) have ACE's
  run as route 800's best, and the route selection shows its record line
  where the first page's showed none; the same run played and sent from
  there is the run the server has, so the entry is refused with the
  server's own words;
- a server that simulates too few frames refuses the upload: the page
  shows its status and its reason as the server gives them.

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium, or no web build's page).

  web_online_test.py --play BUILD-WEB/play --native BUILD --buttons r800.buttons
"""
import base64
import functools
import html
import http.server
import os
import re
import sys
import tempfile
import threading
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scored_browser_test as scored  # noqa: E402
import web_play_test as play  # noqa: E402
import web_viewer_test as viewer  # noqa: E402

SKIP = 77
ROUTE = 800

DOWNLOAD_RESULT = re.compile(r"Downloading Records\.\.\. (OK\.|Error:\n  \*\* (.+))")


def online_state(browser):
    return browser.execute_script("return window.vantorOnline.state")


def boot_download(browser):
    """Runs the boot until the download's result is on the console; returns
    the console's text."""
    for _ in range(200):
        text = browser.execute_script("return window.vantorOnline.consoleText()")
        if DOWNLOAD_RESULT.search(text):
            return text
        play.step(browser, 2)
    raise AssertionError("the boot printed no download result:\n" + text)


def fresh_page(browser, url):
    """A page in its own browser, booted past its download: the console's
    text and the route selection's picture, with no run played yet."""
    play.open_page(browser, url)
    console = boot_download(browser)
    return console, play.to_route_selection(browser)


def play_record(browser, frames):
    """From the route selection: route 800 to its finish with the golden
    buttons, then the initials typed; waits for the page's offer."""
    play.tap(browser, "KeyX")
    play.play_frames(browser, ["start"] + frames + ["stop"])
    play.step(browser, 60)
    for code in play.INITIALS_TAPS:
        play.tap(browser, code)
    play.wait_for("the offer of the kept run",
                  lambda: online_state(browser)["phase"] == "offered", 60)
    state = online_state(browser)
    assert state["route"] == ROUTE and state["initials"] == play.INITIALS, state
    play.wait_kept(browser)


def send_run(browser, until):
    """Presses the page's button and waits for the offer to end in one of
    the phases `until`. The game is held meanwhile: the page sends without
    taking a frame of it."""
    from selenium.webdriver.common.by import By
    button = browser.find_element(By.ID, "online-send")
    assert button.is_displayed(), "the offer shows no button"
    button.click()

    def finished():
        state = online_state(browser)
        return state if state["phase"] in until else None

    state = play.wait_for("the run to be sent", finished, 120)
    shown = browser.find_element(By.ID, "online-text").text
    assert shown == state["message"], (shown, state["message"])
    return state


def page_upload_request(browser):
    text = browser.execute_script(
        "const bytes = window.vantorOnline.uploadRequest(arguments[0]);"
        "if (bytes === null) return null;"
        "let s = ''; for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);"
        "return btoa(s);", ROUTE)
    assert text is not None, "the page makes no upload request"
    return base64.b64decode(text)


def check_tool_request(request, replay):
    """The page's request is the tool's: its lines and its body's bytes."""
    head, _, rest = request.partition(b"\n\n")
    lines = head.decode("ascii").split("\n")
    body = scored.tool_body(replay)
    assert lines[0] == "POST /sw/vntr/hsentry/0/ HTTP/1.1", lines
    assert "Content-Type: multipart/form-data; boundary=------AaXx00" in lines, lines
    assert "Content-Length: %d" % len(body) in lines, lines
    assert rest == body + b"\n\n", "the body is not the tool's"


def get(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as answer:
        return answer.read().decode("utf-8")


def check_leaderboard(browser, port, state):
    """The run is on the leaderboard under the initials, and the page's link
    opens the leaderboard at its row."""
    from selenium.webdriver.common.by import By
    run_id = state["id"]
    assert re.fullmatch(r"[0-9a-f]{32}", run_id), run_id
    board = get(port, "/")
    row = re.search(r'<tr id="run-%s">(.*?)</tr>' % run_id, board)
    assert row, "the run is not on the leaderboard"
    assert '<td class="name">%s</td>' % play.INITIALS in row.group(1), row.group(1)
    expected = "http://127.0.0.1:%d/#run-%s" % (port, run_id)
    assert state["link"] == expected, state["link"]
    link = browser.find_element(By.ID, "online-link")
    assert link.is_displayed() and link.get_attribute("href") == expected
    game = browser.current_window_handle
    link.click()
    play.wait_for("the leaderboard's window", lambda: len(browser.window_handles) > 1, 30)
    browser.switch_to.window([h for h in browser.window_handles if h != game][0])
    try:
        play.wait_for("the leaderboard", lambda: browser.execute_script(
            "return document.readyState === 'complete' && location.hash"), 30)
        assert browser.current_url == expected, browser.current_url
        cells = browser.find_element(By.ID, "run-" + run_id).find_elements(By.TAG_NAME, "td")
        assert cells[3].text == play.INITIALS, [cell.text for cell in cells]
    finally:
        browser.close()
        browser.switch_to.window(game)


def log_text(path):
    with open(path) as text:
        return text.read()


def stop(server):
    scored.stop_server(server)


def in_browser(folder, name, check):
    with tempfile.TemporaryDirectory(dir=folder, prefix=name + "-") as own:
        browser = viewer.make_browser(own)
        try:
            return check(browser, own)
        finally:
            browser.quit()


SCORE_PATH = "/sw/vntr/score.dat"
# Longest a silent answer holds a request: far past the game's 10 s wait.
SILENT_SECONDS = 40
ENDLESS_BYTES = 2 * 1024 * 1024


class ScoreFileHandler(play.QuietHandler):
    """The page's folder as a static server serves it; what it does for the
    score file is the test's choice: nothing there (404), no answer at all,
    or an answer far longer than any score file."""
    mode = "missing"
    release = threading.Event()

    def do_GET(self):
        if self.path.split("?")[0] == SCORE_PATH and self.mode == "silent":
            self.release.wait(SILENT_SECONDS)
            self.close_connection = True
            return
        if self.path.split("?")[0] == SCORE_PATH and self.mode == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            try:
                for _ in range(ENDLESS_BYTES // 65536):
                    self.wfile.write(b"\x55" * 65536)
            except OSError:
                pass  # the page stops reading once it has all it takes
            self.close_connection = True
            return
        super().do_GET()


def check_proxy_settings(browser, url, printed):
    """Settings that name a web proxy (the tool's) still download from the
    page's own server: the page can reach no other."""
    before = play.play_state(browser)["syncs"]
    browser.execute_script("""
        const bytes = new Uint8Array(144), view = new DataView(bytes.buffer);
        view.setUint32(0, 0x564E5449);  // "VNTI"
        view.setUint32(4, 136);
        view.setUint32(8, 0x08 | 0x10);  // the download at start, through the proxy
        view.setUint32(12, 3128);
        const host = "proxy.example";
        for (let i = 0; i < host.length; i++) bytes[16 + i] = host.charCodeAt(i);
        window.vantorPlay.fs().writeFile(arguments[0] + "/vntr.ini", bytes);""",
                           play.DATA_FOLDER)
    play.step(browser, 1)
    play.wait_for("the settings to be kept",
                  lambda: play.play_state(browser)["syncs"] > before and
                  not play.play_state(browser)["syncing"])
    play.open_page(browser, url)
    match = DOWNLOAD_RESULT.search(boot_download(browser))
    assert match.group(2) == printed, "through the proxy setting: %s" % match.group(0)
    print("web_online: with a proxy in the settings the page still asks its own server")


STATIC_CASES = [
    # the score file's server, what the boot prints after "** "
    ("missing", r"HTTP/1\.1 404 .+"),
    ("silent", r"Connection timed out\."),
    ("endless", r"Host returned an invalid score file\."),
]


def check_static_page(args, folder):
    """A page from a plain static server without a score file boots with
    the game's failure text; so do a server that never answers and one that
    answers without end, each within the game's bounds."""
    handler = functools.partial(ScoreFileHandler, directory=args.play)
    static = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    static.daemon_threads = True
    threading.Thread(target=static.serve_forever, daemon=True).start()
    try:
        url = "http://127.0.0.1:%d/play.html?hold" % static.server_port
        for mode, printed in STATIC_CASES:
            ScoreFileHandler.mode = mode

            def check(browser, own):
                console, _ = fresh_page(browser, url)
                match = DOWNLOAD_RESULT.search(console)
                assert match.group(2) is not None and re.fullmatch(printed, match.group(2)), \
                    console
                # The boot went on to the title and the route selection.
                print("web_online: a page whose server's score file is %s boots with: %s"
                      % (mode, match.group(2)))
                if mode == "missing":
                    check_proxy_settings(browser, url, match.group(2))
            in_browser(folder, "static-" + mode, check)
    finally:
        ScoreFileHandler.release.set()
        static.shutdown()


def check_first_run(args, port, log_path, frames, folder):
    """A fresh page downloads, plays a record, sends it and links it."""
    def check(browser, own):
        console, before = fresh_page(browser, args.page_url)
        assert "Downloading Records... OK." in console, console
        print("web_online: the page at the server downloads its score file at boot")
        play_record(browser, frames)
        replay = play.data_files(browser)["vntr_rep/r800.replay"]
        check_tool_request(page_upload_request(browser), replay)
        state = send_run(browser, ("entered", "refused"))
        assert state["phase"] == "entered", state
        # The server's own words, as its entry page writes the run.
        entry = get(port, "/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=" + state["id"])
        run_line = html.unescape(re.search(r'<p class="run">(.*?)</p>', entry).group(1))
        assert run_line.startswith("Route 800: "), run_line
        assert state["message"] == "Run entered. %s. Your run is on the online tables as %s." % (
            run_line, play.INITIALS), state["message"]
        log = log_text(log_path)
        assert re.search(r"upload from 127\.0\.0\.1 verified", log), log
        assert "run %s entered as %s" % (state["id"], play.INITIALS) in log, log
        check_leaderboard(browser, port, state)
        print("web_online: the run sent from the page is on the leaderboard as %s: %s"
              % (play.INITIALS, state["link"]))
        return before, state["id"]
    return in_browser(folder, "first", check)


def check_second_page(args, first_id, before, frames, folder):
    """A fresh page downloads the tables with the first run on them; the
    same run sent again is refused its entry."""
    def check(browser, own):
        console, routes = fresh_page(browser, args.page_url)
        assert "Downloading Records... OK." in console, console
        facts = play.probe_records(args.probe, play.data_files(browser), os.path.join(own, "probe"))
        assert facts["top"][-1] == play.INITIALS, facts["top"]
        # Both boots downloaded, so both route selections are at the same
        # frame: only the record line may differ.
        assert play.rows(routes, play.TITLE_ROWS) == play.rows(before, play.TITLE_ROWS), \
            "the two route selections are not at the same frame"
        assert play.rows(routes, play.RECORD_LINE_ROWS) != play.rows(before, play.RECORD_LINE_ROWS), \
            "the route selection shows no record from the server"
        print("web_online: the downloaded tables bring %s's run (%s frames) to a fresh page"
              % (play.INITIALS, facts["top"][1]))
        play_record(browser, frames)
        state = send_run(browser, ("entered", "refused"))
        assert state["phase"] == "refused", state
        assert state["id"] == first_id, "the same run has another id: %s" % state["id"]
        assert state["message"].startswith("The server refused the entry (409 Conflict): "), \
            state["message"]
        assert state["message"].endswith(
            ". This run was entered before, as %s. A run is entered once." % play.INITIALS), \
            state["message"]
        print("web_online: the same run sent again: %s" % state["message"])
    in_browser(folder, "second", check)


def check_refused_upload(args, frames, folder):
    """A server that simulates too few frames refuses the run."""
    server, port, _ = scored.start_server(
        args, os.path.join(folder, "strict"), ["--play", args.play, "--max-frames", "100",
                                               "--uploads-per-minute", "0"])
    try:
        def check(browser, own):
            fresh_page(browser, "http://127.0.0.1:%d/play?hold" % port)
            play_record(browser, frames)
            state = send_run(browser, ("entered", "refused"))
            assert state["phase"] == "refused", state
            assert state["message"] == (
                "The server refused the run (422 Unprocessable Entity): Refused: the run goes "
                "on longer than the server simulates"), state["message"]
            assert state["id"] == "" and state["link"] == "", state
            print("web_online: a refused upload shows: %s" % state["message"])
        in_browser(folder, "refused", check)
    finally:
        stop(server)


def run(args):
    frames = play.read_buttons(args.buttons)
    with tempfile.TemporaryDirectory(prefix="vantor-web-online-") as folder:
        check_static_page(args, folder)
        server, port, log_path = scored.start_server(
            args, folder, ["--play", args.play, "--uploads-per-minute", "0"])
        try:
            args.page_url = "http://127.0.0.1:%d/play?hold" % port
            before, first_id = check_first_run(args, port, log_path, frames, folder)
            check_second_page(args, first_id, before, frames, folder)
        finally:
            stop(server)
        os.makedirs(os.path.join(folder, "strict"))
        check_refused_upload(args, frames, folder)
    return 0


def main():
    args = play.page_test_arguments()
    unready = play.not_ready("web_online", args, (args.probe, args.scored), "play_online.js")
    return unready if unready is not None else run(args)


if __name__ == "__main__":
    sys.exit(main())
