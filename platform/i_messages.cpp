// The window manager's message queue. One queue for the messages a back end
// reads from the window system and those posted by the program, in arrival
// order. Posting is allowed from any thread, as with the window manager it
// stands for.
//
// The engine takes two messages a frame, and a window being dragged or
// resized sends sizes, moves and repaints far faster than that. Only the
// latest size and position matter, and one repaint shows them, so those
// are coalesced as they arrive: a size or move already waiting takes the
// new values in its place in the queue, and a repaint is dropped while
// anything that repaints (a size, a move or a repaint) waits, and dropped
// for a size or move arriving after it. Everything else keeps its turn, so
// an Escape or close behind a drag is not held up by it.
#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/i_backend.h"
#include "platform/i_system.h"

namespace {

std::mutex gQueueMutex;
std::deque<I_Message> gQueue;

bool Repaints(int type) { return type == kIMsgSize || type == kIMsgMove || type == kIMsgPaint; }

// With the queue locked: true when message was merged into one waiting.
bool CoalesceWindowMessage(const I_Message& message) {
    if (message.type == kIMsgPaint) {
        return std::any_of(gQueue.begin(), gQueue.end(),
                           [](const I_Message& waiting) { return Repaints(waiting.type); });
    }
    if (message.type != kIMsgSize && message.type != kIMsgMove) return false;
    gQueue.erase(
        std::remove_if(gQueue.begin(), gQueue.end(),
                       [](const I_Message& waiting) { return waiting.type == kIMsgPaint; }),
        gQueue.end());
    for (I_Message& waiting : gQueue) {
        if (waiting.type == message.type) {
            waiting.x = message.x;
            waiting.y = message.y;
            return true;
        }
    }
    return false;
}

}  // namespace

void I_ClearMessages() {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gQueue.clear();
}

int I_PeekMessage(I_Message* out, int remove) {
    // Without a back end there is no window system to read.
    const I_Backend* backend = I_ActiveBackend();
    if (backend != nullptr) backend->system->pumpEvents();
    std::lock_guard<std::mutex> lock(gQueueMutex);
    if (gQueue.empty()) return 0;
    if (out != nullptr) *out = gQueue.front();
    if (remove) gQueue.pop_front();
    return 1;
}

void I_PostMessage(const I_Message& message) {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    if (CoalesceWindowMessage(message)) return;
    gQueue.push_back(message);
}

void I_PostQuitMessage(int exitCode) {
    I_Message message;
    message.type = kIMsgQuit;
    message.param = exitCode;
    I_PostMessage(message);
}
