// vantor-tool: Vantor's companion dialog for the settings, the online
// scores, the kept replays and erasing the records.
#include <gtk/gtk.h>

#include <cstdio>

#include "tool/tool_dialog.h"
#include "tool/tool_logic.h"

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "vantor-tool: cannot open the display\n");
        return 1;
    }
    // The icon the installation puts in the desktop's icon theme (none in a
    // build folder: the toolkit's default then).
    gtk_window_set_default_icon_name("vantor-tool");
    const int result = Tool_Main(Tool_DesktopUi(), [] { return Tool_RunDialog(); });
    return result == 0 ? 0 : 1;
}
