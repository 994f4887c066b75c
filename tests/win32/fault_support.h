// What the fault tests share: finding the driver's message boxes in this
// process (through the dialog driver), reading them and answering them, and
// an answerer thread for tests whose box comes up on the test's own thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/win32/dialog_driver.h"

namespace faulttest {

struct SeenBox {
    std::string Caption;
    std::string Text;     // the message, control 65535
    int DefaultButton;    // DM_GETDEFID, 0 when none
    bool HasYesNo;
};

// A message box (or dialog) of this process, or null.
inline HWND FindBox()
{
    return dialogtest::FindDialog();
}

inline HWND WaitForBox(DWORD ms)
{
    return dialogtest::WaitForDialog(nullptr, ms);
}

// A window's text, asked with a bound: a box whose thread is held shows as
// "(no answer)" instead of hanging the test.
inline std::string TextOf(HWND window)
{
    return dialogtest::TextOf(window);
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
    return dialogtest::WaitForGone(box, ms);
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
