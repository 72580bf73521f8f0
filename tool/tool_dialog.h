// The dialog on GTK 3: the ToolUi of message boxes, questions, the bell,
// blocked work and the browser, and the dialog itself, built from the
// GtkBuilder description compiled into the program (tool.ui).
#ifndef VANTOR_TOOL_TOOL_DIALOG_H
#define VANTOR_TOOL_TOOL_DIALOG_H

#include "tool/tool_ui.h"

// The desktop's ToolUi. Message boxes belong to the dialog while it is
// open, and stand alone before it opens.
ToolUi& Tool_DesktopUi();

// Shows the dialog for gTool and runs it until the player ends it: 1 for
// OK, 0 for Cancel, Escape or the close box. GTK must be initialised.
int Tool_RunDialog();

#endif
