// The two menu screens of the attract cycle: the title screen, which waits
// for a button and offers "Run the Routes" or "View Replays", and the route
// selection, which pages through the routes with their records and starts
// one. Both also open a replay file dropped on the window or named on the
// command line (the window's dropPath).
#ifndef VANTOR_GAME_CAR_TITLE_H
#define VANTOR_GAME_CAR_TITLE_H

enum : int {
    kTitleTimeout = -1,  // nobody pressed a button: the driver runs a demo
    kTitleRunRoutes = 0,
    kTitleViewReplays = 1,  // also: a dropped replay file was opened
};

// The title screen. Returns kTitleTimeout after 750 frames without a button
// action (or when button 1 is pressed while button 0 is held with the menu
// closed), else the menu item chosen. The first call after start-up seeds
// the route generator from the clock and plays the start-up rush; every
// later call fades in under a new colour theme, which the next recorded run
// keeps.
int Mode_Title();

// Makes the next title screen behave as the first one after start-up.
void Mode_Title_ResetFirst();

// The route selection; replayMode 1 shows and starts the routes' kept
// replays instead of their records. Returns the chosen route index, or -1
// when the player held button 0 for a second; 0 when called after the
// window was closed.
int Mode_CourseSelect(int replayMode);

#endif
