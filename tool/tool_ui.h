// What the tool's sequences need from the desktop: message boxes, an
// OK/Cancel question, the error bell, running a slow step with the dialog
// blocked, and opening an address in the web browser. The dialog implements
// it with GTK; tests implement it with scripted answers, so every sequence
// runs without a display.
#ifndef VANTOR_TOOL_TOOL_UI_H
#define VANTOR_TOOL_TOOL_UI_H

#include <functional>

enum class ToolIcon { kError, kInformation, kExclamation };

// Results of ToolUi::LaunchUri, after the shell's convention: a value above
// 32 means the browser was started; smaller values name the failure (the
// texts of Tool_BrowserErrorText).
enum : int {
    kToolLaunchOutOfMemory = 8,
    kToolLaunchFileNotFound = 2,
    kToolLaunchPathNotFound = 3,
    kToolLaunchAccessDenied = 5,
    kToolLaunchBadExecutable = 11,
    kToolLaunchAssociationIncomplete = 27,
    kToolLaunchNoBrowser = 31,
    kToolLaunchHighestError = 32,
    kToolLaunchStarted = 33,
};

class ToolUi {
public:
    virtual ~ToolUi() = default;

    // A message box with an OK button in front of the dialog; returns when
    // the player has closed it.
    virtual void Message(const char* caption, const char* text, ToolIcon icon) = 0;

    // An OK/Cancel question brought to the foreground. True for OK; Cancel,
    // Escape and the close box answer false.
    virtual bool Ask(const char* caption, const char* text, ToolIcon icon) = 0;

    // The desktop's error bell: a refused character.
    virtual void Beep() = 0;

    // Runs work with the dialog blocked for the player (wait cursor, no
    // input) and returns when it has returned. work may run on another
    // thread, so it must not call back into the ToolUi; the dialog keeps
    // redrawing meanwhile.
    virtual void RunBlocked(const std::function<void()>& work) = 0;

    // Opens uri with the desktop's default web browser. Returns
    // kToolLaunchStarted, or a failure value of 32 or below.
    virtual int LaunchUri(const char* uri) = 0;
};

#endif
