// Works the driver's dialogs from a test's second thread, as a user would:
// finds a dialog of this process by its caption, reads and sets its
// controls, clicks, and describes it for failure messages. The dialog runs
// on another thread, so every message sent to it is bounded
// (SendMessageTimeout): a held dialog shows as "(no answer)" or a false
// result, never as a hung test. Clicks are posted and take effect when the
// dialog's thread gets to them; wait for their outcome with WaitFor.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace dialogtest {

// Bound of every message sent to a dialog's thread.
constexpr DWORD kAnswerMs = 3000;
// Bound of the caption reads while searching, where one held window must
// not hold up the search for long.
constexpr DWORD kSearchAnswerMs = 500;

// Sends message to window and waits at most boundMs for its answer.
inline bool Ask(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result = nullptr,
                DWORD boundMs = kAnswerMs)
{
    DWORD_PTR answer = 0;
    if (!window || !SendMessageTimeoutA(window, message, wparam, lparam, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                        boundMs, &answer))
        return false;
    if (result)
        *result = static_cast<LRESULT>(answer);
    return true;
}

// Waits in 10 ms steps, at most boundMs, until done() holds; its last answer.
inline bool WaitFor(const std::function<bool()> &done, DWORD boundMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (done())
            return true;
        if (GetTickCount() - start > boundMs)
            return false;
        Sleep(10);
    }
}

// A window's text, asked with a bound; "(no answer)" from a held thread or
// for no window.
inline std::string TextOf(HWND window, DWORD boundMs = kAnswerMs)
{
    LRESULT length = 0;
    if (!Ask(window, WM_GETTEXTLENGTH, 0, 0, &length, boundMs))
        return "(no answer)";
    std::string text(static_cast<size_t>(length) + 1, '\0');
    LRESULT copied = 0;
    if (!Ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), &copied, boundMs))
        return "(no answer)";
    text.resize(copied < length ? static_cast<size_t>(copied) : static_cast<size_t>(length));
    return text;
}

inline std::string ClassOf(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

inline bool HasClass(HWND window, const char *name)
{
    return lstrcmpiA(ClassOf(window).c_str(), name) == 0;
}

struct DialogSearch {
    const char *Caption;  // null: any
    HWND Found;
};

inline BOOL CALLBACK MatchDialog(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<DialogSearch *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || ClassOf(window) != "#32770" || !IsWindowVisible(window))
        return TRUE;
    if (search->Caption && TextOf(window, kSearchAnswerMs) != search->Caption)
        return TRUE;
    search->Found = window;
    return FALSE;
}

// The first visible dialog (message boxes included) of this process, in
// z-order, whose caption is caption exactly; any caption when null. Null
// when there is none.
inline HWND FindDialog(const char *caption = nullptr)
{
    DialogSearch search = {caption, nullptr};
    EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// Found once it answers: a box is visible a moment before its thread enters
// the box's loop, and until then a message sent to it goes unanswered (a
// thread that has taken no message for long counts as hung, and the ask
// gives up at once). One that never answers is still returned.
inline HWND WaitForDialog(const char *caption, DWORD boundMs)
{
    HWND found = nullptr;
    WaitFor([&] {
        found = FindDialog(caption);
        return found && Ask(found, WM_NULL, 0, 0, nullptr, kSearchAnswerMs);
    }, boundMs);
    return found;
}

// Waits, at most boundMs, until the window has gone.
inline bool WaitForGone(HWND window, DWORD boundMs)
{
    return WaitFor([&] { return !IsWindow(window); }, boundMs);
}

// Waits, at most boundMs, until the window's thread has taken every message
// posted to it before this call: a mark posted behind them is seen by a
// message hook on that thread when the thread fetches it, and a dialog's
// loop fetches a message only once it has dispatched the one before. What
// those messages post in turn needs another call.
struct DrainMark {
    static UINT Message()
    {
        static const UINT message = RegisterWindowMessageA("dialogtest drain mark");
        return message;
    }
    static LRESULT CALLBACK Hook(int code, WPARAM removed, LPARAM data)
    {
        const MSG *msg = reinterpret_cast<const MSG *>(data);
        if (code == HC_ACTION && removed == PM_REMOVE && msg->message == Message())
            SetEvent(reinterpret_cast<HANDLE>(msg->lParam));
        return CallNextHookEx(nullptr, code, removed, data);
    }
};

inline bool Drain(HWND window, DWORD boundMs = kAnswerMs)
{
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (!thread)
        return false;
    HANDLE seen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, DrainMark::Hook, nullptr, thread);
    const bool drained = hook && PostMessageA(window, DrainMark::Message(), 0, reinterpret_cast<LPARAM>(seen)) &&
                         WaitForSingleObject(seen, boundMs) == WAIT_OBJECT_0;
    if (hook)
        UnhookWindowsHookEx(hook);
    CloseHandle(seen);
    return drained;
}

// Waits, at most boundMs, until the window's thread has run a timer of the
// test's own times times, periodMs apart. The thread takes expired timers
// in the order they fell due: a timer of the window's with a shorter
// period, had it one, has fired between two of these. The timer is started
// on that thread by a message hook, which also counts its firings.
struct TimerMark {
    static UINT Message()
    {
        static const UINT message = RegisterWindowMessageA("dialogtest timer mark");
        return message;
    }
    static inline UINT Period = 0;
    static inline UINT_PTR Timer = 0;  // written and read on the window's thread
    static inline int Left = 0;
    static inline HANDLE Done = nullptr;
    static LRESULT CALLBACK Hook(int code, WPARAM removed, LPARAM data)
    {
        const MSG *msg = reinterpret_cast<const MSG *>(data);
        if (code == HC_ACTION && removed == PM_REMOVE) {
            if (msg->message == Message() && !Timer) {
                Timer = SetTimer(nullptr, 0, Period, nullptr);
            } else if (msg->message == WM_TIMER && !msg->hwnd && Timer && msg->wParam == Timer && --Left == 0) {
                KillTimer(nullptr, Timer);
                Timer = 0;
                SetEvent(Done);
            }
        }
        return CallNextHookEx(nullptr, code, removed, data);
    }
};

inline bool TimerRuns(HWND window, UINT periodMs, int times, DWORD boundMs)
{
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (!thread)
        return false;
    TimerMark::Period = periodMs;
    TimerMark::Timer = 0;
    TimerMark::Left = times;
    TimerMark::Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, TimerMark::Hook, nullptr, thread);
    const bool ran = hook && PostMessageA(window, TimerMark::Message(), 0, 0) &&
                     WaitForSingleObject(TimerMark::Done, boundMs) == WAIT_OBJECT_0;
    if (hook)
        UnhookWindowsHookEx(hook);
    CloseHandle(TimerMark::Done);
    TimerMark::Done = nullptr;
    return ran;
}

// --- controls ----------------------------------------------------------------

inline std::string ControlText(HWND dialog, int id, DWORD boundMs = kAnswerMs)
{
    return TextOf(GetDlgItem(dialog, id), boundMs);
}

// Waits, at most boundMs, until control id shows text.
inline bool Shows(HWND dialog, int id, const std::string &text, DWORD boundMs)
{
    return WaitFor([&] { return ControlText(dialog, id) == text; }, boundMs);
}

inline bool IsEnabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

// Replaces a control's text (WM_SETTEXT), as a user's typing ends up.
inline bool SetControlText(HWND dialog, int id, const std::string &text)
{
    LRESULT done = FALSE;
    return Ask(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &done) && done;
}

// BST_CHECKED, BST_UNCHECKED or BST_INDETERMINATE; -1 without an answer.
inline int CheckOf(HWND dialog, int id)
{
    LRESULT state = 0;
    return Ask(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, &state) ? static_cast<int>(state) : -1;
}

inline bool IsChecked(HWND dialog, int id)
{
    return CheckOf(dialog, id) == BST_CHECKED;
}

// Posts a click on button id, as a user's: false when the dialog has no
// such button or it is disabled or hidden, which a user could not click.
inline bool ClickButton(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (!button || !IsWindowEnabled(button) || !IsWindowVisible(button))
        return false;
    return PostMessageA(button, BM_CLICK, 0, 0) != 0;
}

// Clicks a check box (or radio button) when its check differs, so the
// dialog sees the click; true once it shows checked, within the bound.
inline bool SetCheck(HWND dialog, int id, bool checked, DWORD boundMs = kAnswerMs)
{
    if (IsChecked(dialog, id) == checked)
        return true;
    if (!ClickButton(dialog, id))
        return false;
    return WaitFor([&] { return IsChecked(dialog, id) == checked; }, boundMs);
}

// The selected entry of a combo or list box; -1 when none, -2 without an
// answer or for another kind of control.
inline int SelectedEntryOf(HWND control)
{
    UINT message = HasClass(control, "ComboBox") ? CB_GETCURSEL : HasClass(control, "ListBox") ? LB_GETCURSEL : 0;
    LRESULT index = 0;
    if (!message || !Ask(control, message, 0, 0, &index))
        return -2;
    return static_cast<int>(index);
}

inline int SelectedEntry(HWND dialog, int id)
{
    return SelectedEntryOf(GetDlgItem(dialog, id));
}

// Selects entry index of a combo or list box and tells the dialog the way a
// user's choice does (CBN_SELCHANGE; LBN_SELCHANGE for a LBS_NOTIFY list).
// False for an index the control does not have.
inline bool SelectEntry(HWND dialog, int id, int index)
{
    HWND control = GetDlgItem(dialog, id);
    bool combo = HasClass(control, "ComboBox");
    if (!combo && !HasClass(control, "ListBox"))
        return false;
    LRESULT selected = -1;
    if (!Ask(control, combo ? CB_SETCURSEL : LB_SETCURSEL, index, 0, &selected) || selected != index)
        return false;
    if (combo || (GetWindowLongA(control, GWL_STYLE) & LBS_NOTIFY))
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(control));
    return true;
}

// The same, by the entry's whole text (without regard to case).
inline bool SelectEntryText(HWND dialog, int id, const std::string &text)
{
    HWND control = GetDlgItem(dialog, id);
    bool combo = HasClass(control, "ComboBox");
    LRESULT index = -1;
    if (!Ask(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
             reinterpret_cast<LPARAM>(text.c_str()), &index) ||
        index < 0)
        return false;
    return SelectEntry(dialog, id, static_cast<int>(index));
}

// Posts a key press (down and up) to the control with the keyboard focus
// in the dialog's thread, or to the dialog: Esc and Enter reach the dialog
// manager as a user's keys do. True once the key went down: the dialog's
// thread may take it and end the dialog before the key up is posted, and
// that up then has no window left, as a user's would not.
inline bool PressKey(HWND dialog, UINT key)
{
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    HWND target = dialog;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) && gui.hwndFocus)
        target = gui.hwndFocus;
    if (!PostMessageA(target, WM_KEYDOWN, key, 1))
        return false;
    PostMessageA(target, WM_KEYUP, key, 0xC0000001);
    return true;
}

// Posts what the close box of the caption sends.
inline bool CloseBox(HWND dialog)
{
    return PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0) != 0;
}

// The dialog and its controls, one line each: id, class, text, and whether
// enabled, visible, checked or which entry is selected. For assertion
// messages: ASSERT_TRUE(...) << dialogtest::Describe(dialog).
inline std::string Describe(HWND dialog)
{
    if (!dialog || !IsWindow(dialog))
        return "(no dialog)\n";
    // A held dialog is described without its texts rather than slowly.
    const bool answers = Ask(dialog, WM_NULL, 0, 0, nullptr, kSearchAnswerMs);
    auto text = [&](HWND window) { return answers ? "\"" + TextOf(window) + "\"" : "(no answer)"; };
    char line[64];
    std::snprintf(line, sizeof line, "dialog %p ", static_cast<void *>(dialog));
    std::string out = line + text(dialog) + (answers ? "" : " (not answering)") + "\n";
    for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
        std::snprintf(line, sizeof line, "  %5d ", GetDlgCtrlID(control));
        out += line + ClassOf(control) + " " + text(control);
        out += IsWindowEnabled(control) ? " enabled" : " disabled";
        out += IsWindowVisible(control) ? " visible" : " hidden";
        LRESULT state = 0;
        if (answers && HasClass(control, "Button") && Ask(control, BM_GETCHECK, 0, 0, &state) && state)
            out += state == BST_CHECKED ? " checked" : " indeterminate";
        int selected = answers ? SelectedEntryOf(control) : -2;
        if (selected >= -1)
            out += " selected " + std::to_string(selected);
        out += "\n";
    }
    return out;
}

// --- a dialog run beside its user ------------------------------------------

// How a second thread meets a dialog: its caption, how long it may take to
// come up and to go once the user is done.
struct UserRun {
    const char *Caption;
    DWORD UpMs;
    DWORD GoneMs;
    // The user may leave the dialog open: it is then cancelled without a
    // failure. Otherwise a dialog still open after GoneMs is a failure.
    bool MayLeaveOpen = false;
    // Closes what the user left open over the dialog, or what takes no
    // Cancel, before the dialog is cancelled.
    std::function<void(HWND dialog)> CloseOver = nullptr;
};

// Runs call (the dialog opcode, as the host makes it) on this thread while
// user works the dialog from a second thread. Whatever is left open is
// cancelled, and a dialog that never came up has whatever came up instead
// cancelled, so that a failed check cannot keep the test waiting.
inline int32_t RunWhileUserWorks(const std::function<int32_t()> &call, const UserRun &run,
                                 const std::function<void(HWND)> &user)
{
    std::thread second([&] {
        HWND dialog = WaitForDialog(run.Caption, run.UpMs);
        if (!dialog) {
            ADD_FAILURE() << "no dialog \"" << run.Caption << "\" came up";
            if (HWND other = WaitForDialog(nullptr, 2000))
                PostMessageA(other, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        user(dialog);
        if (run.MayLeaveOpen) {
            if (!WaitForGone(dialog, 100)) {
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                EXPECT_TRUE(WaitForGone(dialog, run.GoneMs)) << Describe(dialog);
            }
            return;
        }
        if (!WaitForGone(dialog, run.GoneMs)) {
            ADD_FAILURE() << "still open after the user's actions:\n" << Describe(dialog);
            if (run.CloseOver)
                run.CloseOver(dialog);
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            WaitForGone(dialog, run.GoneMs);
        }
    });
    const int32_t result = call();
    second.join();
    return result;
}

}  // namespace dialogtest
