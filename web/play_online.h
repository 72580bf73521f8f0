// The game page's side of the online tables (play_online.cpp): its first
// settings, the news of a kept run, and the run's upload request.
#ifndef VANTOR_WEB_PLAY_ONLINE_H
#define VANTOR_WEB_PLAY_ONLINE_H

// Results of PlayOnline_UploadRequest besides the request's length.
enum : int {
    kPlayOnlineNoReplay = -1,  // the kept replay cannot be read (or is empty)
    kPlayOnlineTooBig = -2,    // its Base64 text would be over the tool's limit
};

// Before the game starts: writes the page's first settings when the data
// folder has none, and has the page told of every replay kept with its
// initials.
void PlayOnline_Start();

extern "C" {

// Builds the companion tool's upload request for the kept replay of a route
// number, every byte as the tool sends it. Returns its length, or a
// kPlayOnline... code; PlayOnline_UploadRequestBytes then points at it
// until the next call.
int PlayOnline_UploadRequest(int routeNumber);
const char* PlayOnline_UploadRequestBytes();

// The path of the server's entry page (with its language parameter).
const char* PlayOnline_EntryPath();

// The boot console's cells as text, a line a row (blank cells as spaces,
// trailing ones cut), for the page's tests to read what the boot printed.
const char* PlayOnline_ConsoleText();
}

#endif
