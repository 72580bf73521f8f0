// The game page's online tables (loaded before play.js, which hands this
// script to the game as Module.vantorOnline):
//
// - the network under the game's own HTTP client (web/netsys_web.cpp): the
//   bytes of each request the client writes go to the page's own server by
//   fetch, and the answer comes back as the bytes of an HTTP response, so
//   the boot's score download is the game's, checks and texts and all;
// - after a run the game kept with the initials just typed, the offer
//   beside the canvas to send it: the companion tool's upload request (made
//   by the tool's code in the game), the server's verification, the entry
//   with those initials, and a link to the run on the leaderboard.
//
// Only the page's own server is ever asked, whatever host a request names.
// Everything that comes back is bounded in size and time and shown as text.
//
// window.vantorOnline.state tells the tests where the offer stands.
(function () {
  "use strict";

  // Each wait for the server (the answer's start, each piece of it) and a
  // whole upload or entry end by these; the game's own exchanges bring
  // their limits along.
  const WAIT_MS = 10000;
  const SEND_DEADLINE_MS = 60000;
  // Bytes kept of an upload's or an entry's answer: the identifier line,
  // or a page that says why not.
  const ANSWER_LIMIT = 65536;
  // Characters of the server's reason shown; a line of a status kept.
  const REASON_CHARS = 600;
  const STATUS_TEXT_CHARS = 128;
  const ID_PREFIX = "**ID:";
  const ID_LINE_LIMIT = 1023;
  // The tool's own words for a replay over its upload limit.
  const TOO_BIG = "Replay record is too big to be uploaded. Sorry...";
  // PlayOnline_UploadRequest's codes (web/play_online.h).
  const NO_REPLAY = -1;
  const REPLAY_TOO_BIG = -2;
  const TIMED_OUT = { timedOut: true };

  const state = {
    // "none", "offered", "sending", "entering", "entered" or "refused".
    phase: "none",
    route: 0,
    initials: "",
    id: "",
    // What the page shows: the server's own words where it gave some.
    message: "",
    link: "",
  };

  let engine = null;
  let answerForGame = null;
  let offer = null;   // the run shown, {route, initials}
  let waiting = null; // a newer run kept while one was being sent

  // ---- text ---------------------------------------------------------------

  function latin1(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    return text;
  }

  // Printable ASCII alone, and no more than limit characters.
  function printable(text, limit) {
    return String(text).replace(/[^\x20-\x7e]+/g, " ").trim().slice(0, limit);
  }

  function oneLine(text, limit) {
    return String(text).replace(/\s+/g, " ").trim().slice(0, limit);
  }

  // The packed initials (first in the top byte) as the server's form
  // takes them: a slot left empty is a space.
  function initialsText(packed) {
    let text = "";
    for (let shift = 24; shift >= 8; shift -= 8) {
      const code = (packed >>> shift) & 0xff;
      text += code === 0 ? " " : String.fromCharCode(code);
    }
    return text;
  }

  // ---- requests -----------------------------------------------------------

  // A request's bytes as a client wrote them (lines ending in a line feed,
  // with or without a carriage return) -> what fetch sends, or null when it
  // is not a request this page makes: GET or POST, a path or an http
  // address whose path is taken, on the page's own origin.
  function parseRequest(bytes) {
    let at = 0;
    const lines = [];
    for (;;) {
      const end = bytes.indexOf(10, at);
      if (end < 0 || lines.length > 64) return null;
      let line = latin1(bytes.subarray(at, end));
      at = end + 1;
      if (line.endsWith("\r")) line = line.slice(0, -1);
      if (line === "") break;
      lines.push(line);
    }
    const first = /^(GET|POST) (\S+) HTTP\/1\.[01]$/.exec(lines[0] || "");
    if (!first) return null;
    const url = sameOriginUrl(first[2]);
    if (url === null) return null;
    const request = { method: first[1], url: url, contentType: "", body: null };
    let length = 0;
    for (const line of lines.slice(1)) {
      const colon = line.indexOf(":");
      if (colon < 1) return null;
      const name = line.slice(0, colon).trim().toLowerCase();
      const value = line.slice(colon + 1).trim();
      if (name === "content-type") request.contentType = value;
      if (name === "content-length") {
        if (!/^[0-9]{1,9}$/.test(value)) return null;
        length = +value;
      }
    }
    if (request.method === "POST") {
      if (length > bytes.length - at) return null;
      request.body = bytes.slice(at, at + length);
    }
    return request;
  }

  function sameOriginUrl(target) {
    let path = target;
    const absolute = /^http:\/\/[^/?#]+(\/[^#]*)?$/i.exec(target);
    if (absolute) path = absolute[1] || "/";
    if (!path.startsWith("/") || path.startsWith("//")) return null;
    try {
      const url = new URL(path, location.origin);
      return url.origin === location.origin ? url.href : null;
    } catch (error) {
      return null;
    }
  }

  // Sends the request and reads at most bodyLimit bytes of the answer's
  // body; the wait for each part is held to waitMs and the whole to
  // deadlineMs (none when negative). Rejects with TIMED_OUT when a time
  // ran out, with the browser's error when the exchange failed.
  async function fetchBounded(request, bodyLimit, waitMs, deadlineMs) {
    const controller = new AbortController();
    let timedOut = false;
    const expire = () => { timedOut = true; controller.abort(); };
    const overall = deadlineMs >= 0 ? setTimeout(expire, deadlineMs) : null;
    let stall = setTimeout(expire, waitMs);
    const progress = () => { clearTimeout(stall); stall = setTimeout(expire, waitMs); };
    try {
      const options = {
        method: request.method,
        headers: request.contentType ? { "Content-Type": request.contentType } : {},
        signal: controller.signal,
        cache: "no-store",
        credentials: "same-origin",
        // A redirection would lead elsewhere: the game's client follows none.
        redirect: "error",
      };
      if (request.body !== null) options.body = request.body;
      const response = await fetch(request.url, options);
      progress();
      const pieces = [];
      let size = 0;
      let complete = true;
      if (response.body) {
        const reader = response.body.getReader();
        for (;;) {
          const piece = await reader.read();
          if (piece.done) break;
          progress();
          const room = bodyLimit - size;
          if (piece.value.length > room) {
            pieces.push(piece.value.subarray(0, room));
            size += room;
            complete = false;
            reader.cancel().catch(() => {});
            break;
          }
          pieces.push(piece.value);
          size += piece.value.length;
        }
      }
      const body = new Uint8Array(size);
      let at = 0;
      for (const piece of pieces) {
        body.set(piece, at);
        at += piece.length;
      }
      return {
        status: response.status,
        statusText: printable(response.statusText, STATUS_TEXT_CHARS),
        contentType: response.headers.get("Content-Type") || "",
        body: body,
        complete: complete,
      };
    } catch (error) {
      throw timedOut ? TIMED_OUT : error;
    } finally {
      clearTimeout(overall);
      clearTimeout(stall);
      controller.abort();
    }
  }

  // The answer as the bytes of an HTTP/1.1 response: its length when the
  // whole body came, none when it was cut (the client then reads to the
  // end, and finds it too long).
  function responseBytes(answer) {
    let head = "HTTP/1.1 " + answer.status + (answer.statusText ? " " + answer.statusText : "") +
        "\r\n";
    if (answer.complete) head += "Content-Length: " + answer.body.length + "\r\n";
    head += "\r\n";
    const bytes = new Uint8Array(head.length + answer.body.length);
    for (let i = 0; i < head.length; i++) bytes[i] = head.charCodeAt(i);
    bytes.set(answer.body, head.length);
    return bytes;
  }

  // ---- the game's exchanges (web/netsys_web.cpp) ---------------------------

  // Resolves to the answer's length, -1 when the exchange failed, -2 when
  // it ran out of time; never rejects (the game waits on it).
  async function exchange(requestBytes, bodyLimit, waitMs, deadlineMs) {
    answerForGame = null;
    try {
      const request = parseRequest(requestBytes);
      if (request === null) return -1;
      const answer = await fetchBounded(request, bodyLimit, waitMs, deadlineMs);
      answerForGame = responseBytes(answer);
      return answerForGame.length;
    } catch (error) {
      return error === TIMED_OUT ? -2 : -1;
    }
  }

  function takeAnswer(into) {
    if (answerForGame !== null) into.set(answerForGame.subarray(0, into.length));
    answerForGame = null;
  }

  // ---- the offer beside the canvas ----------------------------------------

  const panel = document.createElement("section");
  panel.id = "online";
  panel.hidden = true;
  const text = document.createElement("p");
  text.id = "online-text";
  const send = document.createElement("button");
  send.type = "button";
  send.id = "online-send";
  send.textContent = "Send this run to the online tables";
  const link = document.createElement("a");
  link.id = "online-link";
  link.textContent = "See it on the online tables";
  link.target = "_blank";
  link.rel = "noopener";
  link.hidden = true;
  panel.append(text, send, link);
  const canvas = document.getElementById("screen");
  if (canvas !== null) canvas.after(panel);
  else document.body.append(panel);

  function show(phase, message) {
    state.phase = phase;
    state.message = message;
    panel.hidden = phase === "none";
    text.textContent = message;
    send.hidden = phase !== "offered";
    send.disabled = phase !== "offered";
    link.hidden = state.link === "";
    if (state.link !== "") link.href = state.link;
  }

  // earlier: what became of the run sent before, when this one was kept
  // while that one was on its way.
  function offerRun(route, initials, earlier) {
    offer = { route: route, initials: initials };
    state.route = route;
    state.initials = initials;
    state.id = "";
    state.link = "";
    show("offered", (earlier ? earlier + " " : "") + "Route " + route + ": your run as " +
        (initials.trim() || "(no initials)") +
        " is kept. The online tables take it once the server has driven it again.");
  }

  function runKept(route, packedInitials) {
    const initials = initialsText(packedInitials);
    if (state.phase === "sending" || state.phase === "entering") {
      waiting = { route: route, initials: initials };
      return;
    }
    offerRun(route, initials);
  }

  // The server's reason as it gave it: the text of a plain answer, or the
  // heading and paragraphs of a page (read as data: nothing in it runs).
  function reasonOf(answer) {
    const body = new TextDecoder("utf-8").decode(answer.body);
    if (!/^text\/html/i.test(answer.contentType)) return oneLine(body, REASON_CHARS);
    const page = new DOMParser().parseFromString(body, "text/html");
    const parts = [];
    for (const element of page.querySelectorAll("h1, p")) {
      // The paragraph that only links to the tables says nothing of this run.
      if (element.tagName === "P" && element.querySelector("a") !== null &&
          oneLine(element.textContent, REASON_CHARS) ===
          oneLine(element.querySelector("a").textContent, REASON_CHARS)) continue;
      const part = oneLine(element.textContent, REASON_CHARS);
      // Each heading and paragraph a sentence of its own.
      if (part !== "") parts.push(/[.!?]$/.test(part) ? part : part + ".");
    }
    return oneLine(parts.join(" "), REASON_CHARS);
  }

  function statusOf(answer) {
    return answer.status + (answer.statusText ? " " + answer.statusText : "");
  }

  // The tool's reading of an upload's answer: the first line that begins
  // with "**ID:", control bytes cut from its end, the rest after the prefix.
  function identifierOf(answer) {
    for (const line of latin1(answer.body).split("\n")) {
      if (!line.startsWith(ID_PREFIX)) continue;
      return line.slice(0, ID_LINE_LIMIT).replace(/[^\x20-\x7f]+$/, "").slice(ID_PREFIX.length);
    }
    return "";
  }

  function cString(at, limit) {
    const heap = engine.HEAPU8;
    let end = at;
    while (end < heap.length && heap[end] !== 0 && end - at < limit) end++;
    return latin1(heap.subarray(at, end));
  }

  function refuse(message) {
    show("refused", message);
  }

  // The tool's upload request for the kept replay of a route, made by the
  // tool's code in the game: its bytes, or REPLAY_TOO_BIG or NO_REPLAY.
  function uploadRequest(route) {
    if (engine === null) return NO_REPLAY;
    const length = engine._PlayOnline_UploadRequest(route);
    if (length === REPLAY_TOO_BIG) return REPLAY_TOO_BIG;
    if (length < 1) return NO_REPLAY;
    const at = engine._PlayOnline_UploadRequestBytes();
    return engine.HEAPU8.slice(at, at + length);
  }

  async function sendRun() {
    if (engine === null || offer === null || state.phase !== "offered") return;
    const run = offer;
    show("sending", "Sending the run of Route " + run.route + "…");
    try {
      const request = uploadRequest(run.route);
      if (request === REPLAY_TOO_BIG) return refuse(TOO_BIG);
      if (request === NO_REPLAY) {
        return refuse("The kept replay of Route " + run.route + " cannot be read.");
      }
      const upload = parseRequest(request);
      if (upload === null) return refuse("The upload request cannot be made here.");
      const uploaded = await fetchBounded(upload, ANSWER_LIMIT, WAIT_MS, SEND_DEADLINE_MS);
      if (uploaded.status !== 200) {
        return refuse("The server refused the run (" + statusOf(uploaded) + "): " +
                      reasonOf(uploaded));
      }
      const id = identifierOf(uploaded);
      if (id === "") return refuse("The server took the run but sent no entry for it.");
      state.id = id;

      show("entering", "The server has verified the run; entering it as " +
           run.initials.trim() + "…");
      const form = new URLSearchParams();
      form.set("UNIQUE_ID", id);
      form.set("INITIALS", run.initials);
      const entry = {
        method: "POST",
        url: sameOriginUrl(cString(engine._PlayOnline_EntryPath(), 256)),
        contentType: "application/x-www-form-urlencoded",
        body: new TextEncoder().encode(form.toString()),
      };
      if (entry.url === null) return refuse("The entry cannot be made here.");
      const entered = await fetchBounded(entry, ANSWER_LIMIT, WAIT_MS, SEND_DEADLINE_MS);
      if (entered.status !== 200) {
        return refuse("The server refused the entry (" + statusOf(entered) + "): " +
                      reasonOf(entered));
      }
      state.link = new URL("/#run-" + encodeURIComponent(id), location.origin).href;
      show("entered", reasonOf(entered) || "The run is on the online tables.");
    } catch (error) {
      refuse(error === TIMED_OUT ? "The server did not answer in time."
                                 : "The run could not be sent: the server cannot be reached.");
    } finally {
      if (waiting !== null) {
        const next = waiting;
        waiting = null;
        offerRun(next.route, next.initials, state.message);
      }
    }
  }

  send.addEventListener("click", () => {
    sendRun();
    // The game's keys stay the game's.
    if (canvas !== null) canvas.focus();
  });

  window.vantorOnline = {
    state: state,
    attach: function (module) { engine = module; },
    exchange: exchange,
    takeAnswer: takeAnswer,
    runKept: runKept,
    // For the tests: the upload request of a route's kept replay (null when
    // there is none to send), and the boot console's text.
    uploadRequest: function (route) {
      const request = uploadRequest(route);
      return typeof request === "number" ? null : request;
    },
    consoleText: function () {
      return engine !== null ? cString(engine._PlayOnline_ConsoleText(), 1 << 20) : "";
    },
  };
})();
