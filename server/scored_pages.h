// The score server's pages: the entry page where a player who uploaded a
// run types initials, its answers, the public leaderboard and the page that
// plays a record run. Plain HTML with one style sheet, readable on a phone;
// the run viewer's page alone loads scripts, the viewer's own.
//
// Everything that reaches the HTML passes through ScoredPages_Escape, even
// text we made ourselves, so no stored value can ever become markup.
#ifndef VANTOR_SERVER_SCORED_PAGES_H
#define VANTOR_SERVER_SCORED_PAGES_H

#include <string>
#include <vector>

#include "game/car.course.h"
#include "server/scored_db.h"

// Where the pages live.
extern const char kScoredEntryPath[];   // "/sw/vntr/hsentry/1/"
extern const char kScoredStylePath[];   // "/style.css"
extern const char kScoredStyleSheet[];  // its contents

// Text made safe for HTML text and quoted attribute values.
std::string ScoredPages_Escape(const std::string& text);

// "Route 805".
std::string ScoredPages_RouteName(uint32_t routeNumber);

// The path of a run's replay file, "/replay/<id>.replay".
std::string ScoredPages_ReplayPath(const std::string& id);

// The path of a run's viewer page, "/watch/<id>".
std::string ScoredPages_WatchPath(const std::string& id);

// The entry page of an uploaded run that is not on the tables yet: the run
// (route, distance and time as the game writes them) and the initials form.
// A non-empty problem (a refused earlier try) is shown above the form.
std::string ScoredPages_Entry(const ScoredRunRow& run, const std::string& problem);

// The page of a run on the tables: the answer to entering it, or to opening
// or submitting its entry page again (alreadyEntered).
std::string ScoredPages_Entered(const ScoredRunRow& run, bool alreadyEntered);

// A page with a title and one paragraph (unknown runs, refusals).
std::string ScoredPages_Message(const std::string& title, const std::string& text);

// The leaderboard: one table per route that has runs on the tables (runs
// come ordered by route, then place), in the hall of fame's formats, each
// row linking to its replay file and, where the server has the run viewer
// (watchable), to the page that plays it.
std::string ScoredPages_Leaderboard(const std::vector<ScoredRunRow>& runs,
                                    const CourseTableRec& routes, bool watchable);

// The page that plays a run on the tables in the browser: the canvas the
// viewer (its files under viewerBase, "/viewer/<digest>/") draws into, play
// and pause, restart, the speed (1x, 2x, 4x) and the frame counter, with the
// run's line and links to its replay and the leaderboard.
std::string ScoredPages_Watch(const ScoredRunRow& run, const std::string& viewerBase);

#endif
