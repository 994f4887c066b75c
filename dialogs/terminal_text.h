// The terminal dialog's texts, without a window: which typed commands may
// go out, how a reply is turned into the lines the received-text box gets,
// and the two length labels.
#pragma once

#include <cstddef>
#include <cstdint>

// The send box takes at most this many characters: all of them are sent.
constexpr int32_t kTerminalCommandMax = 119;
// Replies longer than this are not shown.
constexpr size_t kTerminalReplyMax = 512;

// False for an empty text and for one that contains "_G" anywhere (case
// matters): the arm information and statistics requests are never sent
// from the terminal.
bool IsSendable(const char *typed);

// A reply as the received-text box gets it: the text, then CR LF unless it
// already ends with a line feed (an empty reply gets CR LF: an empty line).
struct TerminalLines {
    char Text[kTerminalReplyMax + 3];
    int32_t Length;  // of the reply, before the line end was added
};
// False, and out untouched, for a reply of more than kTerminalReplyMax
// characters or none.
bool TerminalReplyLines(const char *reply, TerminalLines *out);

// "Length: 2": the label (string 15) and a length, "%s: %d".
void FormatLength(char *out, size_t size, const char *label, int32_t length);
