// The dialog's description (tool/tool.ui): every control under its id with
// its kind and exact text, the radio groups, the static texts and the
// grouping into the frames. Read as text, so no display is needed.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// A regular expression walks the dialog's XML text and keeps a stack of the open objects, which
// turns the nesting into a list of ancestors for each id. The parse runs on the first call of
// Dialog(), and the tests then share its read-only map. They look controls up by id and compare
// kind, text, radio group and enclosing frame. A property the file does not give stays an empty
// string, so a test can expect "" for it.
struct UiObject {
    std::string kind;
    std::string label;
    std::string title;
    std::string group;
    std::vector<std::string> ancestors;  // innermost last
};

// The objects of a GtkBuilder file by id, with the properties this test
// reads. Properties belong to the innermost open object.
std::map<std::string, UiObject> ReadUiFile(const std::string& path) {
    std::map<std::string, UiObject> objects;
    const std::string text = ReadTextFile(path);
    EXPECT_FALSE(text.empty()) << path;
    // An object is recognised only with class first, id second and nothing more in the tag, and a
    // property only when name is its sole attribute; tags written otherwise are passed over.
    // Groups 1 and 2 are the class and id, 3 and 4 the property's name and value.
    const std::regex token(
        R"re(<object class="(\w+)" id="(\w+)">|</object>|<property name="([\w-]+)">([^<]*)</property>)re");
    std::vector<std::string> open;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            UiObject object;
            object.kind = m[1];
            // Copied before the object's own id goes on the stack, so an object is not its own
            // ancestor: with a and b open, c gets {a, b}.
            object.ancestors = open;
            objects[m[2]] = object;
            open.push_back(m[2]);
        } else if (m.str(0) == "</object>") {
            if (!open.empty()) open.pop_back();
        } else if (!open.empty()) {
            // Once a child has closed, its parent is on top of the stack again, so a property
            // written after the child still reaches the parent.
            UiObject& object = objects[open.back()];
            if (m[3] == "label") object.label = m[4];
            if (m[3] == "title") object.title = m[4];
            if (m[3] == "group") object.group = m[4];
        }
    }
    EXPECT_TRUE(open.empty()) << "unbalanced objects in " << path;
    return objects;
}

bool Inside(const UiObject& object, const std::string& ancestor) {
    for (const std::string& a : object.ancestors) {
        if (a == ancestor) return true;
    }
    return false;
}

const std::map<std::string, UiObject>& Dialog() {
    // The local static is filled once and keeps its address, so the references the tests take into
    // the map stay valid. Being const, it is read with at(), which throws for an unknown id; that
    // is why tests check count() first.
    static const std::map<std::string, UiObject> objects =
        ReadUiFile(std::string(VANTOR_TEST_DATA_DIR) + "/../tool/tool.ui");
    return objects;
}

TEST(ToolUiFile, TheDialogHasItsCaption) {
    ASSERT_EQ(Dialog().count("dlg101"), 1u);
    EXPECT_EQ(Dialog().at("dlg101").kind, "GtkDialog");
    EXPECT_EQ(Dialog().at("dlg101").title, "Vantor Tool for Vantor v.2b");
}

TEST(ToolUiFile, EveryControlHasItsKindTextAndPlace) {
    struct {
        const char* id;
        const char* kind;
        const char* text;
        const char* frame;  // the innermost frame it sits in, or ""
    } const controls[] = {
        {"ctl1", "GtkButton", "OK", ""},
        {"ctl2", "GtkButton", "Cancel", ""},
        {"ctl1006", "GtkButton", "Download from the Internet...", "frame_online"},
        {"ctl1011", "GtkCheckButton", "Auto-download on game start", "frame_online"},
        {"ctl1003", "GtkComboBoxText", "", "frame_online"},
        {"ctl1020", "GtkButton", "Upload the record above", "frame_online"},
        {"ctl1015", "GtkCheckButton", "Use web proxy for online highscores", "frame_proxy"},
        {"ctl1016", "GtkEntry", "", "frame_proxy"},
        {"ctl1017", "GtkEntry", "", "frame_proxy"},
        {"ctl1000", "GtkRadioButton", "Fullscreen", "frame_game"},
        {"ctl1019", "GtkRadioButton", "Windowed (320x240)", "frame_game"},
        {"ctl1018", "GtkRadioButton", "Windowed (640x480, may be blurry)", "frame_game"},
        {"ctl1013", "GtkRadioButton", "a better score is recroded", "frame_game"},
        {"ctl1014", "GtkRadioButton", "Always; score quality doesn't matter", "frame_game"},
        {"ctl1021", "GtkButton", "Destroy all the records", "frame_game"},
        {"ctl1022", "GtkCheckButton", "Swap buttons 1 and 2", "frame_game"},
        {"frame_online", "GtkFrame", "Online Highscores", ""},
        {"static_download", "GtkLabel", "Download:", "frame_online"},
        {"frame_game", "GtkFrame", "Game Settings", ""},
        {"static_screen_mode", "GtkLabel", "Screen Mode:", "frame_game"},
        {"static_save_when", "GtkLabel",
         "Save (and overwrite) a replay record when:", "frame_game"},
        {"static_upload", "GtkLabel", "Upload:", "frame_online"},
        {"frame_proxy", "GtkFrame", "Web Proxy", "frame_online"},
        {"static_host", "GtkLabel", "Host:", "frame_proxy"},
        {"static_port", "GtkLabel", "Port:", "frame_proxy"},
        {"static_proxy_hint", "GtkLabel", "Specify the proxy you use for web browsing",
         "frame_proxy"},
        {"static_game_controller", "GtkLabel", "Game Controller:", "frame_game"},
    };
    for (const auto& c : controls) {
        ASSERT_EQ(Dialog().count(c.id), 1u) << c.id;
        const UiObject& object = Dialog().at(c.id);
        EXPECT_EQ(object.kind, c.kind) << c.id;
        // Apostrophes may be written as an entity.
        EXPECT_EQ(std::regex_replace(object.label, std::regex("&apos;"), "'"), c.text) << c.id;
        std::string frame;
        // Ancestors run from the outside in, so the last GtkFrame met is the innermost: ctl1016
        // lies in frame_online and in frame_proxy and ends with frame_proxy. A frame is not in its
        // own list, so frame_proxy itself yields frame_online.
        for (const std::string& a : object.ancestors) {
            if (Dialog().at(a).kind == "GtkFrame") frame = a;
        }
        EXPECT_EQ(frame, c.frame) << c.id;
        EXPECT_TRUE(Inside(object, "dlg101")) << c.id;
    }
}

// In GtkBuilder the later radio buttons name the first one as their group, and the first names
// none. If the two groups were joined, choosing when to save would clear the screen mode.
TEST(ToolUiFile, RadioButtonsFormTheirTwoGroups) {
    EXPECT_EQ(Dialog().at("ctl1000").group, "");
    EXPECT_EQ(Dialog().at("ctl1019").group, "ctl1000");
    EXPECT_EQ(Dialog().at("ctl1018").group, "ctl1000");
    EXPECT_EQ(Dialog().at("ctl1013").group, "");
    EXPECT_EQ(Dialog().at("ctl1014").group, "ctl1013");
}

TEST(ToolUiFile, OKAndCancelShareABoxBesideTheOnlineFrame) {
    const UiObject& ok = Dialog().at("ctl1");
    const UiObject& cancel = Dialog().at("ctl2");
    // Calling back() on an empty vector is undefined, so this check has to end the test. The last
    // ancestor is the direct parent object, so equal ids below mean that both buttons share one
    // parent.
    ASSERT_FALSE(ok.ancestors.empty());
    EXPECT_EQ(ok.ancestors.back(), cancel.ancestors.back());
    EXPECT_FALSE(Inside(ok, "frame_online"));
    EXPECT_FALSE(Inside(ok, "frame_game"));
    // No fixed positions: the layout is grids, boxes and frames.
    for (const auto& entry : Dialog()) {
        EXPECT_NE(entry.second.kind, "GtkFixed") << entry.first;
        EXPECT_NE(entry.second.kind, "GtkLayout") << entry.first;
    }
}

}  // namespace
