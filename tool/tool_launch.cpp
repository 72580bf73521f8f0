// The browser start through GIO. GIO picks the handler the desktop has
// chosen for "http" (mimeapps.list, or a portal inside a sandbox) and
// starts it; its errors are mapped onto the few the dialog can explain.
#include "tool/tool_launch.h"

#include <gio/gio.h>

#include "tool/tool_ui.h"

namespace {

bool SchemeHasHandler(const char* uri) {
    char* scheme = g_uri_parse_scheme(uri);
    if (scheme == nullptr) return false;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    if (handler == nullptr) return false;
    g_object_unref(handler);
    return true;
}

int SpawnResult(int code) {
    switch (code) {
    case G_SPAWN_ERROR_NOENT:
        return kToolLaunchFileNotFound;
    case G_SPAWN_ERROR_NOTDIR:
        return kToolLaunchPathNotFound;
    case G_SPAWN_ERROR_ACCES:
    case G_SPAWN_ERROR_PERM:
        return kToolLaunchAccessDenied;
    case G_SPAWN_ERROR_NOMEM:
    case G_SPAWN_ERROR_TOO_BIG:
        return kToolLaunchOutOfMemory;
    case G_SPAWN_ERROR_NOEXEC:
    case G_SPAWN_ERROR_LIBBAD:
    case G_SPAWN_ERROR_ISDIR:
    case G_SPAWN_ERROR_LOOP:
    case G_SPAWN_ERROR_NAMETOOLONG:
    case G_SPAWN_ERROR_INVAL:
        return kToolLaunchBadExecutable;
    default:
        return kToolLaunchAssociationIncomplete;
    }
}

}  // namespace

int Tool_LaunchResult(const GError* error, bool handlerKnown) {
    if (error == nullptr) return kToolLaunchStarted;
    if (!handlerKnown) return kToolLaunchNoBrowser;
    if (error->domain == G_SPAWN_ERROR) return SpawnResult(error->code);
    return kToolLaunchAssociationIncomplete;
}

int Tool_LaunchDefaultForUri(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return kToolLaunchStarted;
    const bool handlerKnown = SchemeHasHandler(uri);
    if (error == nullptr)
        return handlerKnown ? kToolLaunchAssociationIncomplete : kToolLaunchNoBrowser;
    const int result = Tool_LaunchResult(error, handlerKnown);
    g_error_free(error);
    return result;
}
