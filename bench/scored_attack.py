#!/usr/bin/env python3
"""Slow and greedy clients against the score server, on the loopback only,
bounded in count and time; prints figures (it is not a test).

  bench/scored_attack.py [--build DIR] [--slow N] [--uploads N] [--upload-bytes B]

(a) N connections that trickle their header a byte a second, from 127.0.0.2
    and up (10 per address), held while a normal client on 127.0.0.1 asks for
    the score file again and again: its latency, and when the tricklers were
    cut off. Then as many from one address, over its limit of connections.
(b) N uploads of B bytes each from one address (127.0.0.2), each sent
    whole but for its last byte and held there: the server's peak memory
    (VmHWM), with the default limits and again with no limit of connections
    per address (the held-body budget alone).

Linux routes all of 127/8 to lo, so every client address here is this
machine's. Uploads are not rate-limited here (--uploads-per-minute 0), so
the limits measured are the HTTP side's own.
"""

import argparse
import os
import re
import resource
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SCORE_REQUEST = b"GET /sw/vntr/score.dat HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def status_of(data):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return int(match.group(1)) if match else None


class Server:
    def __init__(self, build, work, extra):
        self.log_path = os.path.join(work, "server-%d.log" % len(os.listdir(work)))
        self.log = open(self.log_path, "w")
        db = os.path.join(work, "scores-%d.sqlite" % len(os.listdir(work)))
        self.process = subprocess.Popen(
            [os.path.join(build, "vantor-scored"), "--data", os.path.join(build, "car.dat"),
             "--db", db, "--listen", "127.0.0.1:0", "--uploads-per-minute", "0"] + extra,
            stderr=self.log)
        self.port = None
        deadline = time.monotonic() + 10
        while self.port is None and time.monotonic() < deadline:
            with open(self.log_path) as log:
                match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", log.read())
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None:
                break
            else:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            sys.exit("the server did not start; its log: " + open(self.log_path).read())

    def status(self, field):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])  # kB
        return 0

    def log_lines(self, text):
        with open(self.log_path) as log:
            return sum(1 for line in log if text in line)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def connect(port, source):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((source, 0))
    sock.settimeout(5)
    sock.connect(("127.0.0.1", port))
    sock.setblocking(False)
    return sock


def normal_request(port):
    """Seconds to a whole answer of the score file, and its status."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(SCORE_REQUEST)
        data = b""
        while True:
            head_end = data.find(b"\r\n\r\n")
            if head_end >= 0:
                length = re.search(rb"Content-Length: (\d+)", data[:head_end])
                if length and len(data) >= head_end + 4 + int(length.group(1)):
                    break
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    return time.monotonic() - start, status_of(data)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def slow_headers(server, count, per_address, measure_seconds):
    header = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 100 + b"\r\n\r\n"
    clients = []
    for i in range(count):
        source = "127.0.0.%d" % (2 + i // per_address)
        clients.append({"sock": connect(server.port, source), "sent": 0, "data": b"",
                        "start": time.monotonic(), "end": None})

    def trickle_and_read():
        for client in clients:
            if client["end"] is not None:
                continue
            try:
                chunk = client["sock"].recv(65536)
                if chunk:
                    client["data"] += chunk
                else:
                    client["end"] = time.monotonic()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                client["end"] = time.monotonic()
                continue
            if client["sent"] < len(header):
                try:
                    client["sent"] += client["sock"].send(header[client["sent"]:client["sent"] + 1])
                except (BlockingIOError, OSError):
                    pass

    latencies, statuses = [], {}
    last_trickle = 0.0
    start = time.monotonic()
    while time.monotonic() - start < measure_seconds:
        if time.monotonic() - last_trickle >= 1.0:
            trickle_and_read()
            last_trickle = time.monotonic()
        seconds, status = normal_request(server.port)
        latencies.append(seconds)
        statuses[status] = statuses.get(status, 0) + 1
        time.sleep(0.02)
    # On to the end of every trickler (bounded by the header deadline).
    while any(c["end"] is None for c in clients) and time.monotonic() - start < 60:
        trickle_and_read()
        time.sleep(1.0)
    answers = {}
    cut_after = []
    for client in clients:
        answers[status_of(client["data"])] = answers.get(status_of(client["data"]), 0) + 1
        if status_of(client["data"]) == 408 and client["end"] is not None:
            cut_after.append(client["end"] - client["start"])
        client["sock"].close()
    print("  normal client on 127.0.0.1: %d requests, statuses %s; latency p50 %.2f ms, "
          "p99 %.2f ms, max %.2f ms" % (len(latencies), statuses, 1000 * statistics.median(latencies),
                                        1000 * percentile(latencies, 0.99), 1000 * max(latencies)))
    print("  slow clients' answers: %s" % {k if k else "none": v for k, v in answers.items()})
    if cut_after:
        print("  tricklers cut off with 408 after %.1f to %.1f s (header bytes sent: at most %d of %d)"
              % (min(cut_after), max(cut_after), max(c["sent"] for c in clients), len(header)))


def held_uploads(server, count, size, hold_seconds):
    header = ("POST /sw/vntr/hsentry/0/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Content-Type: multipart/form-data; boundary=------AaXx00\r\n"
              "Content-Length: %d\r\n\r\n" % size).encode()
    body = memoryview(b"A" * (size - 1))  # the last byte is never sent
    selector = selectors.DefaultSelector()
    clients = []
    for _ in range(count):
        client = {"sock": connect(server.port, "127.0.0.2"), "parts": [memoryview(header), body],
                  "offset": 0, "data": b"", "closed": False}
        clients.append(client)
        selector.register(client["sock"], selectors.EVENT_READ | selectors.EVENT_WRITE, client)
    peak_rss = 0
    start = time.monotonic()
    sending_done_at = None
    while time.monotonic() - start < 60:
        for key, events in selector.select(timeout=0.1):
            client = key.data
            if events & selectors.EVENT_READ:
                try:
                    chunk = client["sock"].recv(65536)
                except OSError:
                    chunk = b""
                if chunk:
                    client["data"] += chunk
                else:
                    client["closed"] = True
                    selector.unregister(client["sock"])
                    continue
            if events & selectors.EVENT_WRITE and client["parts"]:
                part = client["parts"][0]
                try:
                    sent = client["sock"].send(part[client["offset"]:client["offset"] + 262144])
                except BlockingIOError:
                    sent = 0
                except OSError:
                    client["closed"] = True
                    selector.unregister(client["sock"])
                    continue
                client["offset"] += sent
                if client["offset"] >= len(part):
                    client["parts"].pop(0)
                    client["offset"] = 0
                if not client["parts"]:
                    selector.modify(client["sock"], selectors.EVENT_READ, client)
        peak_rss = max(peak_rss, server.status("VmRSS"))
        all_sent = all(c["closed"] or not c["parts"] or c["data"] for c in clients)
        if all_sent and sending_done_at is None:
            sending_done_at = time.monotonic()
        if sending_done_at is not None and time.monotonic() - sending_done_at >= hold_seconds:
            break
    held = sum(1 for c in clients if not c["closed"] and not c["parts"] and not c["data"])
    answers = {}
    for client in clients:
        status = status_of(client["data"])
        answers[status] = answers.get(status, 0) + 1
        client["sock"].close()
    selector.close()
    print("  %d uploads of %d bytes from 127.0.0.2: %d held whole but for their last byte, "
          "answers %s" % (count, size, held, {k if k else "none": v for k, v in answers.items()}))
    print("  server memory: peak VmHWM %.1f MB, peak VmRSS seen %.1f MB"
          % (server.status("VmHWM") / 1024, peak_rss / 1024))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--slow", type=int, default=200)
    parser.add_argument("--uploads", type=int, default=250)
    parser.add_argument("--upload-bytes", type=int, default=4000000)
    parser.add_argument("--measure-seconds", type=float, default=5.0)
    args = parser.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4096)), hard))

    with tempfile.TemporaryDirectory(prefix="vantor-scored-attack-") as work:
        print("== (a) %d connections trickling their header, 10 per address from 127.0.0.2"
              % args.slow)
        server = Server(args.build, work, [])
        try:
            slow_headers(server, args.slow, 10, args.measure_seconds)
        finally:
            server.stop()
        print("== (a') %d connections trickling their header, all from 127.0.0.2" % args.slow)
        server = Server(args.build, work, [])
        try:
            slow_headers(server, args.slow, args.slow, args.measure_seconds)
        finally:
            server.stop()
        for name, extra in (("default limits", []),
                            ("no limit of connections per address", ["--connections-per-address", "0"])):
            print("== (b) %d held uploads, %s" % (args.uploads, name))
            server = Server(args.build, work, extra)
            try:
                print("  server memory at start: %.1f MB" % (server.status("VmRSS") / 1024))
                held_uploads(server, args.uploads, args.upload_bytes, 3.0)
                print("  refusals logged: %d" % server.log_lines("refused "))
            finally:
                server.stop()


if __name__ == "__main__":
    main()
