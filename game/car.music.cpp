// Interim music cues until the music engine lands: the cue table and the
// fader are kept, nothing is played.
#include "game/car.music.h"

int32_t musicCues[32] = {};
int gTnFader = 256;

void Bios_Music_Play(int /*cue*/) {}

void Bios_Music_Activate(int /*on*/) { gTnFader = 256; }

void Bios_Music_Fade(int delta) {
    gTnFader += delta;
    if (gTnFader < 0) gTnFader = 0;
    if (gTnFader > 256) gTnFader = 256;
}

void Bios_Music_Shutdown() {}
