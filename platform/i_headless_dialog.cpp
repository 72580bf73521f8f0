// The headless back end has no desktop to show a box on.
#include "platform/i_backend.h"

namespace {

short ShowErrorBox(const char*, const char*) { return -1; }

}  // namespace

const I_DialogBackend kIHeadlessDialog = {ShowErrorBox};
