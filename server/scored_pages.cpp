// The score server's pages (see scored_pages.h).
#include "server/scored_pages.h"

#include <cstdio>

#include "game/car.format.h"
#include "game/car.hof.h"
#include "server/scored_upload.h"
#include "server/scored_viewer.h"

// Builds the score server's HTML as strings from run rows the caller has already read, keeping no
// state between calls. A page opens with PageStart, which writes the head and the heading, gets
// its body appended in display order, and closes with kPageEnd. Helpers such as RunLine,
// RouteLength and the path functions return plain text; it is escaped where it is joined to the
// markup, and must be escaped there exactly once.
const char kScoredEntryPath[] = "/sw/vntr/hsentry/1/";
// The header's extern declarations give these constants external linkage; without them a const at
// namespace scope would be visible in this file alone.
const char kScoredStylePath[] = "/style.css";

// The class names and the id "screen" are those the page functions below write, so a rename has to
// be made in both places. "white-space: pre" on the name cells keeps spaces in initials, which
// HTML would otherwise collapse.
const char kScoredStyleSheet[] =
    ":root { color-scheme: dark; }\n"
    "body { margin: 0 auto; max-width: 44rem; padding: 1rem; background: #10131c;\n"
    "  color: #e8ecf4; font: 1rem/1.5 system-ui, sans-serif; }\n"
    "h1 { font-size: 1.6rem; margin: 0.5rem 0 1rem; color: #ffd24a; }\n"
    "h2 { font-size: 1.2rem; margin: 1.5rem 0 0.5rem; color: #7fd4ff; }\n"
    "a { color: #7fd4ff; }\n"
    ".run { font-size: 1.2rem; }\n"
    ".note { color: #a8b0c0; font-size: 0.9rem; }\n"
    ".problem { color: #ff8a7a; }\n"
    ".tablewrap { overflow-x: auto; }\n"
    "table { border-collapse: collapse; width: 100%; }\n"
    "th, td { padding: 0.3rem 0.35rem; text-align: left; border-bottom: 1px solid #283040; }\n"
    "th.num { text-align: right; }\n"
    "td.num { font-family: ui-monospace, monospace; white-space: pre; text-align: right; }\n"
    "td.name { font-family: ui-monospace, monospace; white-space: pre; }\n"
    "form { margin: 1rem 0; }\n"
    "label { display: block; margin-bottom: 0.3rem; }\n"
    "input[type=text] { font: 1.6rem ui-monospace, monospace; width: 5ch; padding: 0.2rem 0.4rem;\n"
    "  text-transform: uppercase; background: #1c2230; color: #ffd24a; border: 1px solid #7fd4ff; "
    "}\n"
    "button { font-size: 1.1rem; margin-left: 0.5rem; padding: 0.4rem 1rem; }\n"
    "#screen { display: block; width: 100%; max-width: 640px; aspect-ratio: 4 / 3;\n"
    "  image-rendering: pixelated; background: #000; margin: 0.5rem 0; }\n"
    ".controls { display: flex; flex-wrap: wrap; align-items: center; gap: 0.5rem; }\n"
    ".controls button { margin-left: 0; }\n"
    ".controls select { font-size: 1.1rem; padding: 0.35rem; }\n"
    ".counter { font-family: ui-monospace, monospace; }\n";

namespace {

// head: more of the page's head, already HTML.
std::string PageStart(const std::string& title, const std::string& head = "") {
    // The title is plain text and is escaped here for both of its uses, the title element and the
    // heading. The head argument goes in as it is, so its caller must have escaped the values
    // inside it.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           ScoredPages_Escape(title) + "</title>\n<link rel=\"stylesheet\" href=\"" +
           ScoredPages_Escape(kScoredStylePath) + "\">\n" + head + "</head>\n<body>\n<h1>" +
           ScoredPages_Escape(title) + "</h1>\n";
}

const char kPageEnd[] = "</body>\n</html>\n";

// Runs one of the game's formatters on a local buffer. A negative result means the text cannot be
// used, and the page shows "?" instead of failing. The text is copied into the returned string
// before the buffer goes away.
std::string Formatted(int (*format)(uint32_t, char*, size_t), uint32_t value) {
    char text[kFormatTextSize];
    return format(value, text, sizeof text) >= 0 ? text : "?";
}

// The run as the route selection's record line writes it.
std::string RunLine(const ScoredRunRow& run) {
    // Plain text in the form "Route 805: distance in time", still to be escaped by the page that
    // shows it.
    return ScoredPages_RouteName(run.route) + ": " + Formatted(Format_Distance, run.distance) +
           " in " + Formatted(Format_Time, run.time);
}

// The leaderboard's cells use the Hof_ formatters, while RunLine and RouteLength use the Format_
// ones, so the same distance may be written differently on the two kinds of page.
std::string HofDistance(uint32_t metres) { return Formatted(Hof_FormatDistance, metres); }

std::string HofTime(uint32_t frames) { return Formatted(Hof_FormatTime, frames); }

std::string LeaderboardLink() { return "<p><a href=\"/\">See the online tables</a></p>\n"; }

// What a route is, under its name: its length, or no end at all.
std::string RouteLength(const CourseTableRec& routes, uint32_t routeNumber) {
    // The subtraction is unsigned, so a route number below kCourseNumberBase wraps round: one
    // below the base gives 4294967295. The single comparison that follows therefore rejects
    // numbers on either side of the table before it is indexed.
    const uint32_t index = routeNumber - kCourseNumberBase;
    if (index >= static_cast<uint32_t>(kCourseCount)) return "";
    const int32_t length = routes.length[index];
    // The sign of the stored length chooses the text: negative is a route without an end, zero
    // says nothing, and a positive length has the lead-in added before it is formatted.
    if (length < 0) return "no end: the farthest run wins";
    if (length == 0) return "";
    return Formatted(Format_Distance, static_cast<uint32_t>(length + kCourseLeadInMetres)) +
           " to the finish";
}

void AppendRouteTable(std::string* html, const CourseTableRec& routes,
                      const std::vector<ScoredRunRow>& runs, size_t first, size_t end,
                      bool watchable) {
    // Needs first < end, as the route is read from the first row without a check. The rows from
    // first up to, but not including, end must all belong to that route.
    const uint32_t routeNumber = runs[first].route;
    *html += "<section>\n<h2 id=\"route-" + ScoredPages_Escape(std::to_string(routeNumber)) +
             "\">" + ScoredPages_Escape(ScoredPages_RouteName(routeNumber)) + "</h2>\n";
    const std::string length = RouteLength(routes, routeNumber);
    // An empty length leaves out the whole paragraph, not just its text.
    if (!length.empty()) *html += "<p class=\"note\">" + ScoredPages_Escape(length) + "</p>\n";
    *html +=
        "<div class=\"tablewrap\"><table>\n<thead><tr><th>#</th><th class=\"num\">Distance</th>"
        "<th class=\"num\">Time</th><th>Name</th><th>Replay</th></tr></thead>\n<tbody>\n";
    for (size_t i = first; i < end; ++i) {
        const ScoredRunRow& run = runs[i];
        // The place is the row's position within its route, so it is right only when the rows come
        // best first. With first = 4, the row at i = 6 is place 3. Equal runs still get different
        // places.
        const std::string place = std::to_string(i - first + 1);
        *html += "<tr id=\"run-" + ScoredPages_Escape(run.id) + "\"><td>" +
                 ScoredPages_Escape(place) + "</td><td class=\"num\">" +
                 ScoredPages_Escape(HofDistance(run.distance)) + "</td><td class=\"num\">" +
                 ScoredPages_Escape(HofTime(run.time)) + "</td><td class=\"name\">" +
                 ScoredPages_Escape(ScoredUpload_InitialsText(run.initials)) + "</td><td>" +
                 (watchable ? "<a href=\"" + ScoredPages_Escape(ScoredPages_WatchPath(run.id)) +
                                  "\">watch</a> "
                            : std::string()) +
                 "<a href=\"" + ScoredPages_Escape(ScoredPages_ReplayPath(run.id)) +
                 "\" download>replay</a></td></tr>\n";
    }
    *html += "</tbody>\n</table></div>\n</section>\n";
}

}  // namespace

// Each input character is looked at once, so the ampersands this writes are not escaped again: a<b
// becomes a&lt;b. Passing that result through a second time would give a&amp;lt;b, which a browser
// shows as a&lt;b. Both kinds of quote are replaced because the result also goes into attribute
// values.
std::string ScoredPages_Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    return out;
}

std::string ScoredPages_RouteName(uint32_t routeNumber) {
    return "Route " + std::to_string(routeNumber);
}

// The id is joined in unchanged, and the path is plain text that the pages escape when they put it
// in an attribute.
std::string ScoredPages_ReplayPath(const std::string& id) { return "/replay/" + id + ".replay"; }

std::string ScoredPages_WatchPath(const std::string& id) { return "/watch/" + id; }

std::string ScoredPages_Entry(const ScoredRunRow& run, const std::string& problem) {
    std::string alphabet;
    // Lists the characters a player may type for the note under the form. The back and end codes
    // are left out because they are not letters, and the space because the sentence names it in
    // words.
    for (unsigned char letter : kHofAlphabet) {
        if (letter != kHofCodeBack && letter != kHofCodeEnd && letter != ' ') {
            alphabet.push_back(static_cast<char>(letter));
        }
    }
    std::string html = PageStart("Enter your run");
    html += "<p class=\"run\">" + ScoredPages_Escape(RunLine(run)) + "</p>\n";
    if (!problem.empty()) {
        html += "<p class=\"problem\">" + ScoredPages_Escape(problem) + "</p>\n";
    }
    html += "<form method=\"post\" action=\"" + ScoredPages_Escape(kScoredEntryPath) + "\">\n";
    // The form's action is the same path for every run, so this hidden field is what tells the
    // server which run the initials belong to.
    html +=
        "<input type=\"hidden\" name=\"UNIQUE_ID\" value=\"" + ScoredPages_Escape(run.id) + "\">\n";
    // maxlength and required only guide the browser; a request sent without the form is not bound
    // by them. The style sheet shows the letters as capitals, but the field's value is sent as
    // typed.
    html +=
        "<label for=\"initials\">Your initials</label>\n"
        "<input type=\"text\" id=\"initials\" name=\"INITIALS\" maxlength=\"3\" size=\"3\" "
        "required autocomplete=\"off\" autocapitalize=\"characters\" spellcheck=\"false\">\n"
        "<button type=\"submit\">Enter</button>\n</form>\n";
    html += "<p class=\"note\">One to three of " + ScoredPages_Escape(alphabet) +
            " or a space. A run is entered once.</p>\n";
    html += LeaderboardLink();
    html += kPageEnd;
    return html;
}

std::string ScoredPages_Entered(const ScoredRunRow& run, bool alreadyEntered) {
    std::string html = PageStart(alreadyEntered ? "Already entered" : "Run entered");
    html += "<p class=\"run\">" + ScoredPages_Escape(RunLine(run)) + "</p>\n";
    const std::string name = ScoredUpload_InitialsText(run.initials);
    // The whole sentence, name included, is put together as plain text and escaped once.
    html +=
        "<p>" +
        ScoredPages_Escape(alreadyEntered ? "This run was entered before, as " + name +
                                                ". A run is entered once."
                                          : "Your run is on the online tables as " + name + ".") +
        "</p>\n";
    html += LeaderboardLink();
    html += kPageEnd;
    return html;
}

// Both arguments are plain text: markup in either is shown as characters, so a caller cannot pass
// a link this way.
std::string ScoredPages_Message(const std::string& title, const std::string& text) {
    std::string html = PageStart(title);
    html += "<p>" + ScoredPages_Escape(text) + "</p>\n";
    html += LeaderboardLink();
    html += kPageEnd;
    return html;
}

std::string ScoredPages_Leaderboard(const std::vector<ScoredRunRow>& runs,
                                    const CourseTableRec& routes, bool watchable) {
    std::string html = PageStart("Vantor online records");
    html += watchable ? "<p class=\"note\">Every run here was re-driven by the server from its "
                        "replay. Watch it here as the game draws it, or download the replay and "
                        "drop it on the game window.</p>\n"
                      : "<p class=\"note\">Every run here was re-driven by the server from its "
                        "replay. Download a replay and drop it on the game window to watch "
                        "it.</p>\n";
    if (runs.empty()) html += "<p>No runs on the tables yet.</p>\n";
    size_t first = 0;
    // Cuts the list into stretches of equal route: routes 805, 805, 806 give the ranges 0 to 2 and
    // 2 to 3. The row at first matches itself, so end moves on by at least one and the loop
    // finishes. Rows of one route must be adjacent, or that route would get two sections with the
    // same id.
    while (first < runs.size()) {
        size_t end = first;
        while (end < runs.size() && runs[end].route == runs[first].route) ++end;
        AppendRouteTable(&html, routes, runs, first, end, watchable);
        first = end;
    }
    html += kPageEnd;
    return html;
}

std::string ScoredPages_Watch(const ScoredRunRow& run, const std::string& viewerBase) {
    // What the viewer fetches once its scripts run is asked for at once, so
    // that it arrives while the scripts load: the first frame comes sooner.
    std::string head;
    // viewerBase must end in a slash, since the file names are appended directly to it.
    for (const std::string& path :
         {viewerBase + "vantor-viewer.wasm", viewerBase + kScoredViewerArchiveName,
          ScoredPages_ReplayPath(run.id)}) {
        // crossorigin makes the preload match the mode of a script's ordinary fetch; without it
        // the browser would not reuse the preload and would download the file again.
        head += "<link rel=\"preload\" href=\"" + ScoredPages_Escape(path) +
                "\" as=\"fetch\" crossorigin>\n";
    }
    // Deferred scripts run in the order written, once the document is parsed. So vantor-viewer.js
    // runs before viewer.js, and the elements below exist by then.
    for (const char* script : {"vantor-viewer.js", "viewer.js"}) {
        head += "<script src=\"" + ScoredPages_Escape(viewerBase + script) + "\" defer></script>\n";
    }
    std::string html = PageStart("Watch the run", head);
    html += "<p class=\"run\">" + ScoredPages_Escape(RunLine(run)) + " by " +
            ScoredPages_Escape(ScoredUpload_InitialsText(run.initials)) + "</p>\n";
    // These are the same two URLs as in the preload links above. If one changes without the other,
    // the early download is wasted.
    html += "<div id=\"viewer\" data-archive=\"" +
            ScoredPages_Escape(viewerBase + kScoredViewerArchiveName) + "\" data-replay=\"" +
            ScoredPages_Escape(ScoredPages_ReplayPath(run.id)) + "\">\n";
    // The canvas has 320 by 240 pixels of its own, and the style sheet stretches it to at most 640
    // wide without smoothing. Play and Restart start out disabled, so they cannot be pressed
    // before a script enables them.
    html +=
        "<canvas id=\"screen\" width=\"320\" height=\"240\">The run plays here in a browser "
        "with WebAssembly.</canvas>\n"
        "<div class=\"controls\">\n"
        "<button type=\"button\" id=\"play\" disabled>Play</button>\n"
        "<button type=\"button\" id=\"restart\" disabled>Restart</button>\n"
        "<label for=\"speed\" class=\"note\">Speed</label>\n"
        "<select id=\"speed\"><option value=\"1\" selected>1x</option>"
        "<option value=\"2\">2x</option><option value=\"4\">4x</option></select>\n"
        "<span class=\"note\">Frame <span id=\"frame\" class=\"counter\">0</span></span>\n"
        "</div>\n"
        "<p id=\"status\" class=\"note\"></p>\n"
        "</div>\n";
    html +=
        "<p class=\"note\">The game's own code draws the run from its replay, frame by frame. "
        "There is no sound here; the game plays its own.</p>\n";
    // An ordinary link, so the replay can still be had where scripts or the viewer do not run.
    html += "<p><a href=\"" + ScoredPages_Escape(ScoredPages_ReplayPath(run.id)) +
            "\" download>Download the replay</a></p>\n";
    html += LeaderboardLink();
    html += kPageEnd;
    return html;
}
