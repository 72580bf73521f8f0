#!/usr/bin/env python3
"""The game page's sound (play_audio.js and its worklet) in headless Chromium.

The page runs in real time (no ?hold: the sound's pace is the browser's
clock), with ?nomusic so that the effects can be told from silence:

- before any key or click there is no AudioContext and nothing is posted,
  yet the game runs and every presented frame still pulls its 735 frames
  of sound (dropped), so its timing does not depend on being heard;
- a click (a real one, through WebDriver's input, as browsers ask for a
  user's gesture) starts the context; from then on the worklet receives
  blocks continuously through the attract cycle, with no underrun over
  several seconds and the page dropping none;
- once the output is silent, a key at the title cues an effect; the time
  from the post of the cueing frame's sound to the first sample of the
  effect leaving the worklet (its currentTime) is printed and must stay
  within 80 ms;
- the same start and blocks from vantor-scored's /play, under its content
  security policy;
- while another tab hides the page nothing piles up: the worklet's queue
  and the page's blocks in flight stay within their bounds, and the blocks
  flow again once the page is shown;
- a context at 48,000 Hz (?soundrate=48000) plays the game's 44,100 Hz
  blocks through the worklet's resampling, at the game's pace, audibly.

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium, or no web build's page).

  web_sound_test.py --play BUILD-WEB/play --native BUILD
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
import web_play_test as play  # noqa: E402
import web_viewer_test as viewer  # noqa: E402

SKIP = 77
FRAME_SOUND = 735
LATENCY_LIMIT = 0.080
PLAY_SECONDS = 5


def audio(browser):
    return browser.execute_script(
        "return {audio: window.vantorAudio ? window.vantorAudio.state : null,"
        " play: window.vantorPlay || null}")


def click_screen(browser):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    ActionChains(browser).click(browser.find_element(By.ID, "screen")).perform()


def press(browser, key):
    from selenium.webdriver.common.action_chains import ActionChains
    ActionChains(browser).key_down(key).pause(0.1).key_up(key).perform()


def check_silent_start(browser):
    """Nothing plays before a gesture, and the game runs and pulls all the same."""
    play.wait_for("the game to run 120 frames",
                  lambda: audio(browser)["play"]["frameCount"] > 120, 120)
    state = audio(browser)
    sound, game = state["audio"], state["play"]
    assert sound["context"] == "none", sound
    assert sound["blocksPosted"] == 0 and sound["framesPosted"] == 0, sound
    assert sound["framesPulled"] == FRAME_SOUND * game["framesShown"], \
        "%d frames of sound pulled for %d frames" % (sound["framesPulled"], game["framesShown"])
    assert sound["framesDropped"] == sound["framesPulled"], sound
    print("web_sound: before a gesture no sound; %d frames ran, each pulled %d frames, "
          "dropped" % (game["framesShown"], FRAME_SOUND))


def check_continuous(browser):
    click_screen(browser)
    play.wait_for("the sound to start", lambda: (audio(browser)["audio"]["worklet"] or {})
                  .get("played", 0) > 10, 30)
    first = audio(browser)["audio"]
    assert first["context"] == "running", first
    assert first["sampleRate"] == 44100 and not first["resampled"], first
    received = first["worklet"]["received"]
    dropped = first["framesDropped"]
    samples = []
    for _ in range(PLAY_SECONDS * 4):
        time.sleep(0.25)
        now = audio(browser)["audio"]
        assert now["worklet"]["received"] > received, \
            "no block reached the worklet for 250 ms: %s" % now["worklet"]
        received = now["worklet"]["received"]
        samples.append(now["worklet"]["queued"])
    end = audio(browser)["audio"]
    assert end["worklet"]["underruns"] == 0, "underruns: %s" % end["worklet"]
    assert end["framesDropped"] == dropped, \
        "the page dropped %d frames while playing" % (end["framesDropped"] - dropped)
    print("web_sound: %d blocks received in %d s of play, no underrun; queue %d..%d frames "
          "(%.1f..%.1f ms), %d blocks trimmed" % (
              end["worklet"]["received"] - first["worklet"]["received"], PLAY_SECONDS,
              min(samples), max(samples), min(samples) * 1000 / 44100.0,
              max(samples) * 1000 / 44100.0, end["worklet"]["dropped"]))


def quiet(browser):
    return audio(browser)["audio"]["worklet"]["peak"] == 0


def effect_latency(browser, key):
    """Presses key once the output is silent; the cue it starts, once heard."""
    play.wait_for("the output to fall silent", lambda: quiet(browser), 60)
    time.sleep(0.1)
    play.wait_for("the output to stay silent", lambda: quiet(browser), 60)
    cues_before = len(audio(browser)["audio"]["cues"])
    press(browser, key)
    cue = play.wait_for("an effect to be heard", lambda: next(
        (c for c in audio(browser)["audio"]["cues"][cues_before:] if c["latency"] is not None),
        None), 30)
    print("web_sound: effect cue (bits %#x) at frame %d heard %.1f ms after its frame's sound "
          "was posted (stream frame %d -> %d)" % (
              cue["bits"], cue["frame"], cue["latency"] * 1000, cue["stream"],
              cue["onset"]["stream"]))
    return cue["latency"]


def check_effect_latency(browser):
    # The first title's noise rush dies away, and the music is off: the
    # effect's first sample is the first sound. X opens the menu with its
    # chime, Z then moves the cursor with a click.
    latencies = [effect_latency(browser, key) for key in ("x", "z", "z", "z", "z")]
    print("web_sound: effect latency over %d cues: least %.1f ms, most %.1f ms" % (
        len(latencies), min(latencies) * 1000, max(latencies) * 1000))
    assert min(latencies) >= 0, latencies
    assert max(latencies) <= LATENCY_LIMIT, "an effect took %.1f ms" % (max(latencies) * 1000)


QUEUE_LIMIT = 5 * FRAME_SOUND
IN_FLIGHT_LIMIT = 8 * FRAME_SOUND


def check_hidden(browser):
    page = browser.current_window_handle
    browser.switch_to.new_window("tab")
    time.sleep(3)
    browser.close()
    browser.switch_to.window(page)
    back = audio(browser)["audio"]
    worklet = back["worklet"]
    in_flight = back["framesPosted"] - (worklet["played"] + worklet["dropped"]) * FRAME_SOUND
    assert worklet["queued"] <= QUEUE_LIMIT, worklet
    assert in_flight <= IN_FLIGHT_LIMIT + FRAME_SOUND, "%d frames in flight" % in_flight
    received = worklet["received"]
    play.wait_for("blocks again after the page is shown",
                  lambda: audio(browser)["audio"]["worklet"]["received"] > received + 30, 30)
    print("web_sound: hidden for 3 s: %d frames queued, %d in flight; blocks again once shown"
          % (worklet["queued"], in_flight))


def check_resampled(browser):
    click_screen(browser)
    play.wait_for("the sound to start", lambda: (
        audio(browser)["audio"]["worklet"] or {}).get("played", 0) > 10, 30)
    first = audio(browser)["audio"]
    assert first["sampleRate"] == 48000 and first["resampled"], first
    # The boot's first seconds may be quiet (its download, the console):
    # listen until the music comes, for 3 s at least.
    loudest = 0
    for tick in range(120):
        time.sleep(0.25)
        loudest = max(loudest, audio(browser)["audio"]["worklet"]["peak"])
        if loudest > 0 and tick >= 11:
            break
    end = audio(browser)["audio"]
    played = end["worklet"]["played"] - first["worklet"]["played"]
    out = end["worklet"]["framesOut"] - first["worklet"]["framesOut"]
    # The blocks go at the game's rate whatever the context's: 735 source
    # frames for 800 output frames.
    ratio = played * FRAME_SOUND / float(out)
    assert end["worklet"]["underruns"] == 0, end["worklet"]
    assert abs(ratio - 44100 / 48000.0) < 0.03, "source frames per output frame %.4f" % ratio
    assert loudest > 0, "the resampled output is silent"
    print("web_sound: at 48,000 Hz, %d blocks played over %d output frames (%.4f source "
          "frames each), loudest %.3f, no underrun" % (played, out, ratio, loudest))


def check_page(url, folder, full):
    with tempfile.TemporaryDirectory(dir=folder) as own:
        browser = viewer.make_browser(own)
        try:
            play.open_page(browser, url)
            if full == "resampled":
                check_resampled(browser)
            elif full:
                check_silent_start(browser)
                check_continuous(browser)
                check_effect_latency(browser)
                check_hidden(browser)
            else:
                click_screen(browser)
                play.wait_for("the sound to start", lambda: (
                    audio(browser)["audio"]["worklet"] or {}).get("played", 0) > 30, 30)
                state = audio(browser)["audio"]
                assert state["worklet"]["underruns"] == 0, state["worklet"]
                print("web_sound: the worklet plays under the server's policy, %d blocks"
                      % state["worklet"]["played"])
        finally:
            browser.quit()


def run(args):
    handler = functools.partial(play.QuietHandler, directory=args.play)
    static = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=static.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory(prefix="vantor-web-sound-") as folder:
        try:
            check_page("http://127.0.0.1:%d/play.html?nomusic" % static.server_port, folder,
                       True)
            check_page("http://127.0.0.1:%d/play.html?soundrate=48000" % static.server_port,
                       folder, "resampled")
        finally:
            static.shutdown()
        server, port, _ = scored.start_server(
            args, folder, ["--play", args.play, "--uploads-per-minute", "0"])
        try:
            check_page("http://127.0.0.1:%d/play" % port, folder, False)
        finally:
            scored.stop_server(server)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--play", required=True, help="the web build's play folder")
    parser.add_argument("--native", required=True, help="the desktop build")
    args = parser.parse_args()
    unready = play.not_ready("web_sound", args, (os.path.join(args.native, "vantor-scored"),))
    return unready if unready is not None else run(args)


if __name__ == "__main__":
    sys.exit(main())
