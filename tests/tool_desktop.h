// A private desktop for the tool's browser start: XDG folders with a
// "browser" registered as the default handler for "http" (a script that
// writes the address it is given to a file), and the start itself run in a
// child process that sees only those folders.
//
// GIO reads the XDG folders once per process, so every start runs in a
// child process of its own with the folders of its test.
#ifndef VANTOR_TESTS_TOOL_DESKTOP_H
#define VANTOR_TESTS_TOOL_DESKTOP_H

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "temp_dir.h"
#include "tool/tool_launch.h"

class DesktopFolders {
public:
    // Every folder inside temp.
    explicit DesktopFolders(const TestTempDir& temp)
        : DesktopFolders(temp, temp.File("desktop-data")) {}

    // The applications under dataHome (the tool's own XDG_DATA_HOME, say;
    // created when missing), the other folders inside temp.
    DesktopFolders(const TestTempDir& temp, const std::string& dataHome)
        : data(dataHome), config(temp.File("desktop-config")), empty(temp.File("desktop-none")) {
        for (const std::string& folder : {data, data + "/applications", config, empty}) {
            const bool made = mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
            EXPECT_TRUE(made) << folder;
        }
    }

    // Registers a browser for "http" whose program is a script that writes
    // the address it is given to `capture`.
    void AddCapturingBrowser(const std::string& capture) const {
        const std::string script = data + "/capture-browser.sh";
        WriteTextFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + capture + ".part' && mv '" +
                                  capture + ".part' '" + capture + "'\n");
        EXPECT_EQ(chmod(script.c_str(), 0755), 0);
        WriteTextFile(data + "/applications/vantor-test-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + script +
                          " %u\nMimeType=x-scheme-handler/http;\n");
        WriteTextFile(
            config + "/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=vantor-test-browser.desktop\n");
    }

    // Tool_LaunchDefaultForUri in a child process that sees only these
    // folders. Returns its result, or -1000 when the child failed.
    int Launch(const std::string& uri) const {
        const pid_t child = fork();
        if (child == 0) {
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            setenv("XDG_DATA_DIRS", empty.c_str(), 1);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);
            setenv("GIO_USE_VFS", "local", 1);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            _exit(Tool_LaunchDefaultForUri(uri.c_str()));
        }
        if (child < 0) return -1000;
        // A start that hangs (a desktop service that never answers) is
        // stopped rather than waited for.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the browser start did not return within 30 seconds";
            return -1000;
        }
        if (ended != child || !WIFEXITED(status)) return -1000;
        return WEXITSTATUS(status);
    }

    std::string data, config, empty;
};

// The file's text once it appears (the browser runs on its own), or "" after
// ten seconds.
inline std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) return ReadTextFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

#endif
