// The window manager's message queue. One queue for the messages a back end
// reads from the window system and those posted by the program, in arrival
// order. Posting is allowed from any thread, as with the window manager it
// stands for.
#include <deque>
#include <mutex>

#include "platform/i_backend.h"
#include "platform/i_system.h"

namespace {

std::mutex gQueueMutex;
std::deque<I_Message> gQueue;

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
    gQueue.push_back(message);
}

void I_PostQuitMessage(int exitCode) {
    I_Message message;
    message.type = kIMsgQuit;
    message.param = exitCode;
    I_PostMessage(message);
}
