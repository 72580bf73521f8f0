// The mode driver: runs the boot once, then the modes in the order the game
// goes through them. The modes it calls present their frames through the
// frame services (car.frame.h) and never call back into the driver.
#ifndef VANTOR_GAME_CAR_BIOS_H
#define VANTOR_GAME_CAR_BIOS_H

// After a failed boot: reports the error code on the console and idles until
// the window is closed. Nothing is saved.
void Bios_BootFailure(int error);

// The mode driver, run once by the start routine; returns when kt.running
// drops.
void Mode_Bios();
// How the program is to end after Mode_Bios (a CarExitStatus of
// car.init.h): kCarExitQuit, or the failed boot's status.
int Bios_ExitStatus();

#endif
