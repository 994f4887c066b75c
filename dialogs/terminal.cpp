// The terminal dialog. The position stream keeps running; each Send is one
// host exchange awaiting the typed command's 12 bytes, and the watchdog, in
// terminal mode while the dialog is open, completes a shorter answer with
// what arrived. A reply reaches the dialog's own thread as a message with a
// copy of its text, so a late one never writes into a closed dialog.
#include "dialogs/terminal.h"

#include <new>

#include "arm/faults.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
#include "dialogs/terminal_text.h"
#include "link/exchange.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "resources/ids.h"

std::atomic<HWND> TerminalWindow;

namespace {

constexpr size_t kTextSize = 64;

struct TerminalState {
    DialogFrame Frame;
};

void ShowLength(HWND dialog, int32_t id, int32_t length)
{
    char label[kTextSize], text[kTextSize];
    LoadResString(IDS_TERMINAL_LENGTH, label, sizeof label);
    FormatLength(text, sizeof text, label, length);
    SetDlgItemTextA(dialog, id, text);
}

void TerminalSend(HWND dialog)
{
    char typed[kTerminalCommandMax + 1] = {};
    GetDlgItemTextA(dialog, IDC_TERMINAL_SEND_TEXT, typed, sizeof typed);
    if (!IsSendable(typed))
        return;
    // The text goes out as the command itself, as typed and without a line
    // end: never as a format.
    const cmm::CommandEntry &entry = cmm::Entry(cmm::Command::Typed);
    DialogExchange({typed, entry.ReplyLength, entry.TimeoutMs, OnTerminalReply}, AfterExchange::RestartStream);
    ShowLength(dialog, IDC_TERMINAL_SEND_LENGTH, static_cast<int32_t>(lstrlenA(typed)));
}

// Appends after the previous reply: the selection is cleared where the
// caret stands and the text inserted there. The box is editable; a user
// who moves the caret moves the point of insertion.
void ShowReply(HWND dialog, const TerminalLines &lines)
{
    HWND box = GetDlgItem(dialog, IDC_TERMINAL_RECEIVE_TEXT);
    const LRESULT lastLine = SendMessageA(box, EM_GETLINECOUNT, 0, 0) - 1;
    const LRESULT lastLineStart = SendMessageA(box, EM_LINEINDEX, lastLine, 0);
    SendMessageA(box, EM_SETSEL, static_cast<WPARAM>(-1), lastLineStart);
    SendMessageA(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.Text));
    ShowLength(dialog, IDC_TERMINAL_RECEIVE_LENGTH, lines.Length);
}

// Replies posted and not yet shown when the dialog goes.
void DropQueuedReplies(HWND dialog)
{
    MSG message;
    while (PeekMessageA(&message, dialog, kTerminalReply, kTerminalReply, PM_REMOVE))
        delete reinterpret_cast<TerminalLines *>(message.lParam);
}

bool TerminalExchangePending()
{
    PendingSnapshot pending;
    return ReplyAwaited() && ReadPendingExchange(pending) && pending.Handler == OnTerminalReply;
}

// A reply that comes after this is dropped. While the terminal's own
// exchange is still pending, terminal mode stays on, so that the watchdog
// ends it with what arrived instead of sending the command again every
// second in place of the stream's polls; its handler, finding no dialog,
// then switches terminal mode off.
void EndTerminal()
{
    TerminalWindow = nullptr;
    if (!TerminalExchangePending())
        TerminalMode = 0;
}

BOOL OpenTerminal(HWND dialog, DialogFrame &)
{
    SendDlgItemMessageA(dialog, IDC_TERMINAL_SEND_TEXT, EM_LIMITTEXT, kTerminalCommandMax, 0);
    TerminalMode = 1;
    SetFocus(GetDlgItem(dialog, IDC_TERMINAL_SEND_TEXT));
    return FALSE;  // the focus set stays
}

void LeaveTerminal(HWND dialog, DialogFrame &)
{
    if (TerminalWindow.load() == dialog)
        EndTerminal();
}

INT_PTR TerminalMessage(HWND dialog, DialogFrame &, UINT message, WPARAM, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        DropQueuedReplies(dialog);
        return FALSE;
    case kTerminalReply: {
        TerminalLines *lines = reinterpret_cast<TerminalLines *>(lparam);
        if (lines && TerminalWindow.load() == dialog)
            ShowReply(dialog, *lines);
        delete lines;
        return TRUE;
    }
    }
    return FALSE;
}

INT_PTR TerminalCommand(HWND dialog, DialogFrame &, int32_t id)
{
    if (id != IDOK)
        return FALSE;
    TerminalSend(dialog);
    return TRUE;
}

}  // namespace

const DialogKind TerminalDialog = MakeDialogKind<TerminalState>(
    {OpenTerminal, TerminalCommand, TerminalMessage, nullptr, LeaveTerminal, nullptr}, 0, &TerminalWindow);

int32_t OnTerminalReply(char *reply)
{
    HWND dialog = TerminalWindow.load();
    if (!dialog) {
        TerminalMode = 0;  // the last exchange of a closed terminal
        return 0;
    }
    TerminalLines *lines = new (std::nothrow) TerminalLines;
    if (!lines)
        return 0;
    if (!TerminalReplyLines(reply, lines) ||
        !PostMessageA(dialog, kTerminalReply, 0, reinterpret_cast<LPARAM>(lines))) {
        delete lines;
        return 0;
    }
    return 1;
}
