// The GTK side of the tool: the dialog's widgets, their signals and the
// desktop's message boxes. Every decision is made in tool_logic,
// tool_upload and tool_records; this file only moves values between them
// and the widgets.
#include "tool/tool_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <thread>

#include "tool/tool_launch.h"
#include "tool/tool_logic.h"
#include "tool/tool_records.h"
#include "tool/tool_upload.h"

namespace {

constexpr char kDialogResource[] = "/org/vantor/tool/tool.ui";
constexpr char kDialogName[] = "dlg101";
constexpr char kMainGridName[] = "grid_main";

// ---- The desktop's ToolUi -----------------------------------------------------

class DesktopUi : public ToolUi {
public:
    void SetOwner(GtkWindow* owner, GtkWidget* blockable) {
        owner_ = owner;
        blockable_ = blockable;
    }

    bool Busy() const { return busy_; }

    void Message(const char* caption, const char* text, ToolIcon icon) override {
        Show(caption, text, icon, GTK_BUTTONS_OK);
    }

    bool Ask(const char* caption, const char* text, ToolIcon icon) override {
        return Show(caption, text, icon, GTK_BUTTONS_OK_CANCEL) == GTK_RESPONSE_OK;
    }

    void Beep() override {
        if (owner_ != nullptr) {
            gtk_widget_error_bell(GTK_WIDGET(owner_));
        } else {
            gdk_display_beep(gdk_display_get_default());
        }
    }

    // The work runs on a thread of its own while a nested main loop keeps
    // the dialog drawn; the thread's last act is to ask that loop to end.
    void RunBlocked(const std::function<void()>& work) override {
        SetBusy(true);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::thread worker([&work, loop] {
            work();
            g_idle_add(
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop);
        });
        g_main_loop_run(loop);
        worker.join();
        g_main_loop_unref(loop);
        SetBusy(false);
    }

    int LaunchUri(const char* uri) override { return Tool_LaunchDefaultForUri(uri); }

private:
    // A message box as GNOME draws one: the icon of its kind beside the
    // text, OK (and Cancel) below, and never narrower than its caption, so
    // the window manager shows the caption whole.
    int Show(const char* caption, const char* text, ToolIcon icon, GtkButtonsType buttons) {
        const auto flags =
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
        GtkWidget* box = gtk_dialog_new_with_buttons(caption, owner_, flags, nullptr, nullptr);
        const bool question = buttons == GTK_BUTTONS_OK_CANCEL;
        if (question) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
        gtk_window_set_resizable(GTK_WINDOW(box), FALSE);

        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kBoxSpacing);
        gtk_container_set_border_width(GTK_CONTAINER(row), kBoxBorder);
        GtkWidget* image =
            gtk_image_new_from_icon_name(IconName(question, icon), GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(image, GTK_ALIGN_START);
        GtkWidget* label = gtk_label_new(text);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
        gtk_label_set_max_width_chars(GTK_LABEL(label), kTextWidthChars);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), row, TRUE, TRUE,
                           0);
        gtk_widget_set_size_request(box, CaptionWidth(box, caption), -1);

        // OK is the default answer, as the first button of a message box.
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        gtk_window_set_position(GTK_WINDOW(box), owner_ != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT
                                                                   : GTK_WIN_POS_CENTER);
        gtk_widget_show_all(box);
        gtk_window_present(GTK_WINDOW(box));
        const int response = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        return response;
    }

    // The width the caption needs in a title bar: its text in bold (as
    // title bars draw it) plus room for the window manager's buttons.
    static int CaptionWidth(GtkWidget* box, const char* caption) {
        PangoLayout* layout = gtk_widget_create_pango_layout(box, caption);
        PangoAttrList* bold = pango_attr_list_new();
        pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        pango_layout_set_attributes(layout, bold);
        pango_attr_list_unref(bold);
        int width = 0;
        pango_layout_get_pixel_size(layout, &width, nullptr);
        g_object_unref(layout);
        return std::max(kMinimumBoxWidth, width + kTitleBarRoom);
    }

    // The desktop's icon of each kind; a question has its own. Themes that
    // keep only the symbolic drawings (Adwaita's newer ones) give those.
    static const char* IconName(bool question, ToolIcon icon) {
        const char* name = "dialog-information";
        const char* symbolic = "dialog-information-symbolic";
        if (question) {
            name = "dialog-question";
            symbolic = "dialog-question-symbolic";
        } else if (icon == ToolIcon::kError) {
            name = "dialog-error";
            symbolic = "dialog-error-symbolic";
        } else if (icon == ToolIcon::kExclamation) {
            name = "dialog-warning";
            symbolic = "dialog-warning-symbolic";
        }
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        if (theme == nullptr || gtk_icon_theme_has_icon(theme, name)) return name;
        return gtk_icon_theme_has_icon(theme, symbolic) ? symbolic : name;
    }

    static constexpr int kBoxSpacing = 12;
    static constexpr int kBoxBorder = 12;
    static constexpr int kTextWidthChars = 60;
    // The window manager's buttons and the frame's margins beside a caption.
    static constexpr int kTitleBarRoom = 140;
    static constexpr int kMinimumBoxWidth = 240;

    void SetBusy(bool busy) {
        busy_ = busy;
        if (blockable_ != nullptr) gtk_widget_set_sensitive(blockable_, !busy);
        if (owner_ == nullptr) return;
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(owner_));
        if (window == nullptr) return;
        GdkCursor* cursor =
            busy ? gdk_cursor_new_from_name(gdk_window_get_display(window), "wait") : nullptr;
        gdk_window_set_cursor(window, cursor);
        if (cursor != nullptr) g_object_unref(cursor);
        // Show the cursor and the greyed controls before the work starts.
        gdk_display_flush(gdk_window_get_display(window));
    }

    GtkWindow* owner_ = nullptr;
    GtkWidget* blockable_ = nullptr;
    bool busy_ = false;
};

DesktopUi gDesktopUi;

// ---- The dialog ---------------------------------------------------------------

struct Dialog {
    GtkBuilder* builder = nullptr;
    GtkDialog* dialog = nullptr;
    // Set while the controls are being set from the settings, when their
    // signals must not write back.
    bool refreshing = false;
};

Dialog gDialog;

GtkWidget* Control(int id) {
    const std::string name = "ctl" + std::to_string(id);
    return GTK_WIDGET(gtk_builder_get_object(gDialog.builder, name.c_str()));
}

bool Checked(int id) {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(id))) != FALSE;
}

void SetChecked(int id, bool on) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Control(id)), on);
}

std::string EntryText(int id) { return gtk_entry_get_text(GTK_ENTRY(Control(id))); }

void Refresh() {
    const ToolControlStates states = Tool_ControlStates(gTool.settings.flags);
    gDialog.refreshing = true;
    // Radio buttons: the one to check goes first, which unchecks the others.
    if (states.fullscreen) SetChecked(kToolCtlFullscreen, true);
    if (states.windowSmall) SetChecked(kToolCtlWindowSmall, true);
    if (states.windowLarge) SetChecked(kToolCtlWindowLarge, true);
    SetChecked(states.alwaysSave ? kToolCtlAlwaysSave : kToolCtlBetterOnly, true);
    SetChecked(kToolCtlAutoDownload, states.autoDownload);
    SetChecked(kToolCtlUseProxy, states.useProxy);
    SetChecked(kToolCtlSwapButtons, states.swapButtons);
    gtk_widget_set_sensitive(Control(kToolCtlProxyHost), states.useProxy);
    gtk_widget_set_sensitive(Control(kToolCtlProxyPort), states.useProxy);
    gDialog.refreshing = false;
}

void FillReplayList() {
    Tool_RebuildReplayList();
    GtkComboBoxText* list = GTK_COMBO_BOX_TEXT(Control(kToolCtlReplayList));
    gtk_combo_box_text_remove_all(list);
    for (int i = 0; i < gTool.replayCount; ++i) {
        gtk_combo_box_text_append_text(list, Tool_ReplayLine(i).c_str());
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(list), gTool.replayCount > 0 ? 0 : -1);
}

// ---- Control signals ----------------------------------------------------------
// Check boxes and radio buttons act on "clicked", which also comes when the
// checked radio button is chosen again: choosing a screen mode always
// rewrites both of its bits.

void OnScreenMode(GtkButton*, gpointer) {
    if (gDialog.refreshing) return;
    gTool.settings.flags = Tool_ScreenModeFlags(gTool.settings.flags, Checked(kToolCtlFullscreen),
                                                Checked(kToolCtlWindowLarge));
}

void OnSavePolicy(GtkButton*, gpointer) {
    if (gDialog.refreshing) return;
    gTool.settings.flags =
        Tool_WithFlag(gTool.settings.flags, kIniAlwaysSaveReplay, Checked(kToolCtlAlwaysSave));
}

void OnAutoDownload(GtkButton*, gpointer) {
    if (gDialog.refreshing) return;
    gTool.settings.flags =
        Tool_WithFlag(gTool.settings.flags, kIniAutoDownload, Checked(kToolCtlAutoDownload));
}

void OnUseProxy(GtkButton*, gpointer) {
    if (gDialog.refreshing) return;
    gTool.settings.flags =
        Tool_WithFlag(gTool.settings.flags, kIniUseProxy, Checked(kToolCtlUseProxy));
    Refresh();
}

void OnSwapButtons(GtkButton*, gpointer) {
    if (gDialog.refreshing) return;
    gTool.settings.flags =
        Tool_WithFlag(gTool.settings.flags, kIniSwapButtons, Checked(kToolCtlSwapButtons));
}

void OnHostChanged(GtkEditable*, gpointer) {
    Tool_SetProxyHost(&gTool.settings, EntryText(kToolCtlProxyHost).c_str());
}

void OnPortChanged(GtkEditable*, gpointer) {
    Tool_SetProxyPort(&gTool.settings, EntryText(kToolCtlProxyPort).c_str());
}

void OnDownload(GtkButton*, gpointer) { Tool_Download(gDesktopUi); }

void OnUpload(GtkButton*, gpointer) {
    Tool_UploadRecord(gDesktopUi,
                      gtk_combo_box_get_active(GTK_COMBO_BOX(Control(kToolCtlReplayList))));
}

void OnDestroyRecords(GtkButton*, gpointer) {
    Tool_DestroyRecords(gDesktopUi);
    FillReplayList();
    Refresh();
}

void OnOK(GtkButton*, gpointer) { gtk_dialog_response(gDialog.dialog, kToolCtlOK); }

void OnCancel(GtkButton*, gpointer) { gtk_dialog_response(gDialog.dialog, 0); }

// The close box and Escape end the dialog like Cancel, except while work
// runs: the dialog is then out of the player's reach.
gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer) { return gDesktopUi.Busy() ? TRUE : FALSE; }

// ---- The filtered fields ------------------------------------------------------

// The character a key press types, or 0 for keys that type nothing here
// (shortcuts with Ctrl or Alt, cursor keys, function keys).
uint32_t TypedCharacter(const GdkEventKey* event) {
    if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return 0;
    return gdk_keyval_to_unicode(event->keyval);
}

int FieldChars(GtkWidget* entry) {
    return static_cast<int>(gtk_entry_get_text_length(GTK_ENTRY(entry)));
}

gboolean OnHostKey(GtkWidget* entry, GdkEventKey* event, gpointer) {
    const uint32_t code = TypedCharacter(event);
    if (code == 0 || Tool_HostKeyAccepted(FieldChars(entry), code)) return FALSE;
    gDesktopUi.Beep();
    return TRUE;
}

gboolean OnPortKey(GtkWidget* entry, GdkEventKey* event, gpointer) {
    const uint32_t code = TypedCharacter(event);
    if (code == 0 || Tool_PortKeyAccepted(FieldChars(entry), code)) return FALSE;
    gDesktopUi.Beep();
    return TRUE;
}

// The field's text as it will be once `text` is inserted at *position, and
// the caret after the inserted text.
std::string TextAfterInsert(GtkEditable* editable, const gchar* text, gint length,
                            const gint* position, int* caret) {
    const std::string current = gtk_entry_get_text(GTK_ENTRY(editable));
    const gint held = static_cast<gint>(g_utf8_strlen(current.c_str(), -1));
    const gint where = *position >= 0 && *position <= held ? *position : held;
    const gchar* at = g_utf8_offset_to_pointer(current.c_str(), where);
    const size_t offset = static_cast<size_t>(at - current.c_str());
    const std::string inserted =
        length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    *caret = where + static_cast<int>(g_utf8_strlen(inserted.c_str(), -1));
    return current.substr(0, offset) + inserted + current.substr(offset);
}

// Replaces the insertion with the corrected text: the insert is stopped, the
// field gets fix's text (without running this filter again) and the caret.
void ApplyFix(GtkEditable* editable, const ToolFieldFix& fix, gint* position, gpointer handler) {
    g_signal_stop_emission_by_name(editable, "insert-text");
    gDesktopUi.Beep();
    g_signal_handlers_block_by_func(editable, handler, nullptr);
    gtk_entry_set_text(GTK_ENTRY(editable), fix.text.c_str());
    g_signal_handlers_unblock_by_func(editable, handler, nullptr);
    const int length = static_cast<int>(gtk_entry_get_text_length(GTK_ENTRY(editable)));
    *position = fix.caret < length ? fix.caret : length;
    gtk_editable_set_position(editable, *position);
}

void OnHostInsert(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer) {
    int caret = 0;
    const std::string after = TextAfterInsert(editable, text, length, position, &caret);
    const ToolFieldFix fix = Tool_FixHostText(after, caret);
    if (fix.changed) ApplyFix(editable, fix, position, reinterpret_cast<gpointer>(OnHostInsert));
}

void OnPortInsert(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer) {
    int caret = 0;
    const std::string after = TextAfterInsert(editable, text, length, position, &caret);
    const ToolFieldFix fix = Tool_FixPortText(after);
    if (fix.changed) ApplyFix(editable, fix, position, reinterpret_cast<gpointer>(OnPortInsert));
}

// ---- Keyboard focus order -------------------------------------------------------

int FocusedSlot() {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(gDialog.dialog));
    if (focus == nullptr) return -1;
    for (int i = 0; i < kToolTabOrderCount; ++i) {
        GtkWidget* control = Control(kToolTabOrder[i]);
        if (focus == control || gtk_widget_is_ancestor(focus, control)) return i;
    }
    return -1;
}

bool Reachable(GtkWidget* control) {
    return gtk_widget_is_visible(control) && gtk_widget_is_sensitive(control);
}

// The control that takes the focus for slot i: for a radio group, its
// checked member.
GtkWidget* FocusTarget(int i) {
    const int group = Tool_RadioGroup(kToolTabOrder[i]);
    if (group == 0) return Control(kToolTabOrder[i]);
    for (int j = 0; j < kToolTabOrderCount; ++j) {
        const int member = kToolTabOrder[j];
        if (Tool_RadioGroup(member) == group && Checked(member)) return Control(member);
    }
    return Control(kToolTabOrder[i]);
}

void MoveFocus(bool forward) {
    const int from = FocusedSlot();
    const int leftGroup = from >= 0 ? Tool_RadioGroup(kToolTabOrder[from]) : 0;
    int slot = from >= 0 ? from : (forward ? -1 : kToolTabOrderCount);
    for (int step = 0; step < kToolTabOrderCount; ++step) {
        slot = (slot + (forward ? 1 : -1) + kToolTabOrderCount) % kToolTabOrderCount;
        if (leftGroup != 0 && Tool_RadioGroup(kToolTabOrder[slot]) == leftGroup) continue;
        GtkWidget* target = FocusTarget(slot);
        if (!Reachable(target)) continue;
        // A drop-down list takes the focus on the button inside it.
        if (gtk_widget_get_can_focus(target)) {
            gtk_widget_grab_focus(target);
            return;
        }
        if (gtk_widget_child_focus(target, forward ? GTK_DIR_TAB_FORWARD : GTK_DIR_TAB_BACKWARD))
            return;
    }
}

gboolean OnDialogKey(GtkWidget*, GdkEventKey* event, gpointer) {
    // While work runs no key reaches the dialog, Escape included.
    if (gDesktopUi.Busy()) return TRUE;
    if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return FALSE;
    switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
        MoveFocus((event->state & GDK_SHIFT_MASK) == 0);
        return TRUE;
    case GDK_KEY_ISO_Left_Tab:
        MoveFocus(false);
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- Building -------------------------------------------------------------------

void ConnectClick(int id, void (*handler)(GtkButton*, gpointer)) {
    g_signal_connect(Control(id), "clicked", G_CALLBACK(handler), nullptr);
}

// The proxy fields show the settings as they stand; their signals are
// connected after, so opening the dialog changes nothing by itself.
void ShowProxyFields() {
    gchar* host = g_utf8_make_valid(gTool.settings.proxyHost, -1);
    gtk_entry_set_text(GTK_ENTRY(Control(kToolCtlProxyHost)), host);
    g_free(host);
    gtk_entry_set_text(GTK_ENTRY(Control(kToolCtlProxyPort)),
                       Tool_PortText(gTool.settings.proxyPort).c_str());
}

void ConnectSignals() {
    for (int id : {kToolCtlFullscreen, kToolCtlWindowSmall, kToolCtlWindowLarge}) {
        ConnectClick(id, OnScreenMode);
    }
    for (int id : {kToolCtlBetterOnly, kToolCtlAlwaysSave}) ConnectClick(id, OnSavePolicy);
    ConnectClick(kToolCtlAutoDownload, OnAutoDownload);
    ConnectClick(kToolCtlUseProxy, OnUseProxy);
    ConnectClick(kToolCtlSwapButtons, OnSwapButtons);
    ConnectClick(kToolCtlDownload, OnDownload);
    ConnectClick(kToolCtlUpload, OnUpload);
    ConnectClick(kToolCtlDestroy, OnDestroyRecords);
    ConnectClick(kToolCtlOK, OnOK);
    ConnectClick(kToolCtlCancel, OnCancel);

    GtkWidget* host = Control(kToolCtlProxyHost);
    g_signal_connect(host, "key-press-event", G_CALLBACK(OnHostKey), nullptr);
    g_signal_connect(host, "insert-text", G_CALLBACK(OnHostInsert), nullptr);
    g_signal_connect(host, "changed", G_CALLBACK(OnHostChanged), nullptr);
    GtkWidget* port = Control(kToolCtlProxyPort);
    g_signal_connect(port, "key-press-event", G_CALLBACK(OnPortKey), nullptr);
    g_signal_connect(port, "insert-text", G_CALLBACK(OnPortInsert), nullptr);
    g_signal_connect(port, "changed", G_CALLBACK(OnPortChanged), nullptr);

    g_signal_connect(gDialog.dialog, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
    g_signal_connect(gDialog.dialog, "key-press-event", G_CALLBACK(OnDialogKey), nullptr);
}

}  // namespace

ToolUi& Tool_DesktopUi() { return gDesktopUi; }

int Tool_RunDialog() {
    gDialog.builder = gtk_builder_new_from_resource(kDialogResource);
    gDialog.dialog = GTK_DIALOG(gtk_builder_get_object(gDialog.builder, kDialogName));
    GtkWindow* window = GTK_WINDOW(gDialog.dialog);
    gDesktopUi.SetOwner(window, GTK_WIDGET(gtk_builder_get_object(gDialog.builder, kMainGridName)));

    ShowProxyFields();
    FillReplayList();
    Refresh();
    ConnectSignals();

    GtkWidget* ok = Control(kToolCtlOK);
    gtk_window_set_default(window, ok);
    gtk_widget_grab_focus(ok);
    const int response = gtk_dialog_run(gDialog.dialog);

    gDesktopUi.SetOwner(nullptr, nullptr);
    gtk_widget_destroy(GTK_WIDGET(gDialog.dialog));
    g_object_unref(gDialog.builder);
    gDialog = Dialog();
    return response == kToolCtlOK ? kToolCtlOK : 0;
}
