// The display: arguments checked and the frame and palette kept here, the
// window and its presentation done by the back end that opened it.
#include "platform/i_video.h"

#include <cstring>

#include "common/kterrors.h"
#include "platform/i_backend.h"
#include "platform/i_video_frame.h"

namespace {

constexpr int kMaxFrameSide = 32767;  // the engine keeps frame sizes in 16 bits

// Serves the calls that have no window to go by: start-up, shut-down, mode list, cursor and
// opening. With no back end running they go to the idle one's table, so the result can be used
// without a null check. Calls on an open window go through window->backend instead.
const I_VideoBackend& RunningVideo() {
    const I_Backend* backend = I_ActiveBackend();
    return backend != nullptr ? *backend->video : *I_IdleBackend().video;
}

// A window can be open without a frame, so Convert, Present and a copying Repaint test this before
// they check a rectangle against the frame.
bool HasFrame(const I_VideoWindow* window) {
    return window != nullptr && window->pixels != nullptr;
}

// Releases the back end's target before the pixels are freed. I_VideoCreateFrame also calls this
// after createTarget has failed, so releaseTarget must cope with a target that was not made.
void DropFrame(I_VideoWindow* window) {
    window->backend->releaseTarget(window);
    I_VideoFreeFrame(window);
}

}  // namespace

// ---------------------------------------------------------------------------
// The display

short I_VideoInit() { return RunningVideo().init(); }

void I_VideoShutdown() { RunningVideo().shutdown(); }

int I_VideoListModes(uint32_t* modes, int maxModes) {
    if (modes == nullptr || maxModes < 1) return 0;
    return RunningVideo().listModes(modes, maxModes);
}

void I_VideoShowCursor(int show) { RunningVideo().showCursor(show); }

// ---------------------------------------------------------------------------
// Windows

namespace {

// A window's mode and client size limits as a back end takes them (no title).
I_VideoWindowSpec WindowSpec(int fullScreen, int clientWidth, int clientHeight, int minWidth,
                             int minHeight, int maxWidth, int maxHeight) {
    I_VideoWindowSpec spec;
    spec.fullScreen = fullScreen != 0;
    spec.clientWidth = clientWidth;
    spec.clientHeight = clientHeight;
    spec.minWidth = minWidth;
    spec.minHeight = minHeight;
    spec.maxWidth = maxWidth;
    spec.maxHeight = maxHeight;
    return spec;
}

}  // namespace

I_VideoWindow* I_VideoOpen(const char* title, int fullScreen, int acceptFiles, int clientWidth,
                           int clientHeight, int minWidth, int minHeight, int maxWidth,
                           int maxHeight) {
    (void)acceptFiles;  // the engine's window procedure ignores refused drops
    I_VideoWindowSpec spec =
        WindowSpec(fullScreen, clientWidth, clientHeight, minWidth, minHeight, maxWidth, maxHeight);
    spec.title = title;
    return RunningVideo().open(spec);
}

void I_VideoClose(I_VideoWindow* window) {
    // Goes to the back end that opened the window, even if another one is running by now.
    if (window != nullptr) window->backend->close(window);
}

void I_VideoHide(I_VideoWindow* window) {
    if (window == nullptr) return;
    window->hidden = 1;
    window->backend->hide(window);
}

short I_VideoSetFullScreen(I_VideoWindow* window, int fullScreen, int clientWidth, int clientHeight,
                           int minWidth, int minHeight, int maxWidth, int maxHeight) {
    if (window == nullptr) return kErrPlatform;
    const I_VideoWindowSpec spec =
        WindowSpec(fullScreen, clientWidth, clientHeight, minWidth, minHeight, maxWidth, maxHeight);
    // The mode is recorded only once the back end has switched, so after a failure
    // window->fullScreen still holds the old mode. Whatever error the back end gives, the caller
    // sees kErrPlatform.
    if (window->backend->setFullScreen(window, spec.fullScreen, spec) != kNoErr) {
        return kErrPlatform;
    }
    window->fullScreen = spec.fullScreen;
    return kNoErr;
}

short I_VideoSetIcon(I_VideoWindow* window, const uint32_t* argb, int width, int height) {
    if (window == nullptr) return kErrPlatform;
    if (argb == nullptr || width < 1 || height < 1 || width > kIVideoMaxIconSide ||
        height > kIVideoMaxIconSide) {
        return kErrInvalidArg;
    }
    return window->backend->setIcon(window, argb, width, height);
}

void I_VideoResizeClient(I_VideoWindow* window, int width, int height) {
    // A full-screen window ignores the request, and the caller is not told.
    if (window == nullptr || window->fullScreen) return;
    window->backend->resizeClient(window, width, height);
}

void I_VideoGetClientSize(I_VideoWindow* window, int* width, int* height) {
    // A null window reports 0 by 0; either output pointer may be null when only one side is
    // wanted.
    int w = 0;
    int h = 0;
    if (window != nullptr) window->backend->getClientSize(window, &w, &h);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

// ---------------------------------------------------------------------------
// The frame and its palette

short I_VideoCreateFrame(I_VideoWindow* window, int width, int height) {
    // Checked before anything is dropped, so a refused size leaves the current frame in place.
    if (window == nullptr || width < 1 || height < 1 || width > kMaxFrameSide ||
        height > kMaxFrameSide) {
        return kErrInvalidArg;
    }
    // From here the old frame is gone, even if the new one then fails.
    DropFrame(window);
    short err = I_VideoAllocateFrame(window, width, height);
    if (err != kNoErr) return err;
    err = window->backend->createTarget(window);
    // Without a target the new pixels are given up too, so a failure does not leave half a frame
    // behind.
    if (err != kNoErr) DropFrame(window);
    return err;
}

unsigned char* I_VideoFramePixels(I_VideoWindow* window, int32_t* pitch, int32_t* width,
                                  int32_t* height) {
    if (window == nullptr) return nullptr;
    // A null window leaves the outputs unwritten.
    if (pitch != nullptr) *pitch = window->pitch;
    if (width != nullptr) *width = window->width;
    if (height != nullptr) *height = window->height;
    return window->pixels;
}

void I_VideoSetPalette(I_VideoWindow* window, int first, int count, const uint8_t* triples) {
    if (window == nullptr || triples == nullptr) return;
    for (int n = 0; n < count; n++) {
        const int index = first + n;
        // Entries outside 0 to 255 are skipped, but their triples still count. With first -2 and
        // count 4, n 0 and 1 are passed over and n 2 fills entry 0 from bytes 6 to 8.
        if (index < 0 || index > 255) continue;
        const uint8_t* rgb = triples + 3 * n;
        std::memcpy(window->paletteRGB + 3 * index, rgb, 3);
        window->lookup[index] = I_VideoPackColour(rgb[0], rgb[1], rgb[2]);
        // Goes up once per entry written, so a full palette adds 256 and a call that writes
        // nothing adds none. Compare it for a difference, not for a step of one.
        window->paletteGeneration++;
    }
}

short I_VideoSetAgent(I_VideoWindow* window, int agent) {
    if (window == nullptr) return kErrPlatform;
    // The agent later indexes conversionsByAgent, so an unknown value must not be stored.
    if (agent != kIVideoAgentLookup && agent != kIVideoAgentSdlBlit) return kErrInvalidArg;
    window->agent = agent;
    window->agentSelected = 1;
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Conversion and presentation

short I_VideoConvert(I_VideoWindow* window, const I_Rect& src) {
    if (!HasFrame(window) || !I_VideoRectInFrame(window, src)) return kErrPlatform;
    const short err = window->backend->convert(window, src);
    // Only successful conversions count, under the agent set when the back end returns.
    if (err == kNoErr) window->conversionsByAgent[window->agent]++;
    return err;
}

short I_VideoPresent(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst, int vsync) {
    // The source must lie within the frame; the destination is only required not to be empty.
    if (!HasFrame(window) || !I_VideoRectInFrame(window, src) || I_VideoRectEmpty(dst)) {
        return kErrPlatform;
    }
    return window->backend->present(window, src, dst, vsync);
}

short I_VideoRepaint(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst) {
    if (window == nullptr) return kErrPlatform;
    // An empty source asks for a clear without a copy: it needs no frame, and the destination goes
    // to the back end unchecked.
    const bool clearOnly = I_VideoRectEmpty(src);
    if (!clearOnly &&
        (!HasFrame(window) || !I_VideoRectInFrame(window, src) || I_VideoRectEmpty(dst))) {
        return kErrPlatform;
    }
    return window->backend->repaint(window, src, dst);
}

void I_VideoClearDisplay(I_VideoWindow* window, uint8_t red, uint8_t green, uint8_t blue) {
    if (window != nullptr) window->backend->clearDisplay(window, red, green, blue);
}
