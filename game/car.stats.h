// The statistics screen an operator calls up at power-on (third button or
// key C held through the boot): for every route, how often it was started
// and finished and the shortest and longest play, with totals.
#ifndef VANTOR_GAME_CAR_STATS_H
#define VANTOR_GAME_CAR_STATS_H

// Shows the screen on the boot console and waits for a new press of either
// game button (a button already held does not close it), or for kt.running
// to drop; then hides the console.
void Bios_Statistics();

#endif
