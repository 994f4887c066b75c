// The terminal dialog (opcode 21): a raw command console for the
// controller. The typed command goes out unchanged, and whatever comes back
// is shown: while the dialog is open the watchdog completes an exchange
// whose reply falls short of its length with what did arrive.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "dialogs/runner.h"

// The open terminal dialog, none otherwise. The dialog writes it (host
// thread); the terminal's reply handler reads it on the receiver or the
// watchdog and posts it kTerminalReply with a block of its own (a
// TerminalLines of dialogs/terminal_text.h, from new) in lParam, which the
// dialog shows and deletes.
extern std::atomic<HWND> TerminalWindow;
constexpr UINT kTerminalReply = WM_APP + 5;

// The dialog's kind for the runner (runner.h): its result is 0.
extern const DialogKind TerminalDialog;

// The ReplyHandler of the terminal's exchanges: 1 when the reply goes to
// the dialog, 0 when it is dropped (the dialog has closed, or the reply is
// longer than the dialog shows).
int32_t OnTerminalReply(char *reply);
