// What the fault tests share: finding the driver's message boxes in this
// process, reading them and answering them, and an answerer thread for
// tests whose box comes up on the test's own thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace faulttest {

struct SeenBox {
    std::string Caption;
    std::string Text;     // the message, control 65535
    int DefaultButton;    // DM_GETDEFID, 0 when none
    bool HasYesNo;
};

struct BoxSearch {
    HWND Found;
};

inline BOOL CALLBACK FindOwnBox(HWND window, LPARAM data)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (process == GetCurrentProcessId() && std::string(name) == "#32770" && IsWindowVisible(window)) {
        reinterpret_cast<BoxSearch *>(data)->Found = window;
        return FALSE;
    }
    return TRUE;
}

// A message box (or dialog) of this process, or null.
inline HWND FindBox()
{
    BoxSearch search = {nullptr};
    EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

inline HWND WaitForBox(DWORD ms)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND box = FindBox())
            return box;
        if (GetTickCount() - start > ms)
            return nullptr;
        Sleep(10);
    }
}

// A window's text, asked with a bound: a box whose thread is held shows as
// "(no answer)" instead of hanging the test.
inline std::string TextOf(HWND window)
{
    char text[512] = {};
    DWORD_PTR length = 0;
    if (!window || !SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                                        SMTO_NORMAL, 3000, &length))
        return "(no answer)";
    return text;
}

inline SeenBox ReadBox(HWND box)
{
    SeenBox seen;
    seen.Caption = TextOf(box);
    seen.Text = TextOf(GetDlgItem(box, 0xFFFF));
    // The default button is the one drawn as such.
    seen.DefaultButton = 0;
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
        if (HWND button = GetDlgItem(box, id))
            if ((GetWindowLongA(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON)
                seen.DefaultButton = id;
    seen.HasYesNo = GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO);
    return seen;
}

// Presses button id, or OK when the box has no such button.
inline void AnswerBox(HWND box, int id)
{
    HWND button = GetDlgItem(box, id);
    if (!button) {
        id = IDOK;
        button = GetDlgItem(box, IDOK);
    }
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Waits (bounded) until the box has gone.
inline bool WaitForBoxGone(HWND box, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (IsWindow(box)) {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(10);
    }
    return true;
}

// Answers every box of this process with one button, from a thread of its
// own, and keeps what they showed.
class BoxAnswerer {
public:
    explicit BoxAnswerer(int answer) : answer_(answer)
    {
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~BoxAnswerer()
    {
        stop_ = true;
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
    }
    BoxAnswerer(const BoxAnswerer &) = delete;
    BoxAnswerer &operator=(const BoxAnswerer &) = delete;

    std::vector<SeenBox> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    static DWORD WINAPI Run(void *self)
    {
        auto *me = static_cast<BoxAnswerer *>(self);
        while (!me->stop_) {
            if (HWND box = FindBox()) {
                SeenBox seen = ReadBox(box);
                {
                    std::lock_guard<std::mutex> lock(me->mutex_);
                    me->seen_.push_back(seen);
                }
                AnswerBox(box, me->answer_);
                WaitForBoxGone(box, 5000);
            }
            Sleep(10);
        }
        return 0;
    }

    const int answer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<SeenBox> seen_;
    HANDLE thread_;
};

}  // namespace faulttest
