// Opening an address in the desktop's web browser through GIO's default
// handler for its scheme, with the outcome told as the dialog's launch
// results (tool_ui.h): above 32 for a start, otherwise the failure.
#ifndef VANTOR_TOOL_TOOL_LAUNCH_H
#define VANTOR_TOOL_TOOL_LAUNCH_H

typedef struct _GError GError;

// Opens uri with the default handler of its scheme. Returns
// kToolLaunchStarted or the failure's value (Tool_LaunchResult).
int Tool_LaunchDefaultForUri(const char* uri);

// The launch result for what GIO reported: kToolLaunchStarted without an
// error. handlerKnown tells whether a default handler for the scheme exists.
//   no handler for the scheme (any error)             31  no default browser
//   the handler's program missing (spawn NOENT)        2  file not found
//   a folder on its path missing (spawn NOTDIR)        3  path not found
//   no permission (spawn ACCES, PERM)                  5  access denied
//   out of memory (spawn NOMEM, TOOBIG)                8  out of memory
//   not a runnable program (spawn NOEXEC, LIBBAD,
//     ISDIR, LOOP, NAMETOOLONG, INVAL)                11  inconsistent executable
//   any other failure of a known handler              27  no default browser or
//                                                         association incomplete
int Tool_LaunchResult(const GError* error, bool handlerKnown);

#endif
