// The controller's own settings as the host's thread changes them: its two
// sound switches and the button tones (`_S`), and a reset (`_M`) with the
// search after it. Each runs under one borrow of the link and stores what
// it changed before giving the link back, so the `_G` answer after it, not
// the caller's guess, is the last word. Host thread only (the settings
// dialog; a host opcode could call them as well).
#pragma once

#include <cstdint>

// The sounds the controller is to have: its switches (0 or 1) and the
// tones of the FRONT and BACK buttons in Hz.
struct ControllerSounds {
    int32_t EndStopWarning;
    int32_t Beeps;
    int32_t FrontTone;
    int32_t BackTone;
};

enum class SoundsOutcome {
    Sent,       // `_S` went out; the records hold wanted, `_G` refreshes them
    Unchanged,  // wanted is what the records hold: nothing to send
    NoPort,     // nothing could be told: the tones are stored all the same
    NotSent,    // the poll in flight outlived the borrow: the records stay
};
// `_S` toggles the switches that differ from the arm information and
// carries both tones; the arm information takes wanted's switches and the
// settings its tones while the link is still borrowed, then `_G` shows the
// controller's real switches. Without a port the switches (which nobody
// could change) stay and the tones are stored, for the file.
SoundsOutcome ApplySounds(const ControllerSounds &wanted);

// What a reset leaves the tones at: the start-up defaults swapped.
constexpr int32_t kResetFrontTone = 600;
constexpr int32_t kResetBackTone = 300;

enum class ResetOutcome {
    Found,    // the controller answered again; `_G` refreshes the records
    Lost,     // the search found it nowhere: the link is shut down
    NoPort,   // no port is open: nothing was sent
    NotSent,  // the poll in flight outlived the borrow: nothing was sent
};
// `_M`, the tones as a reset leaves them, then the search (ReconnectLink)
// and, when it found the controller, one `_G` (its answer reaches an open
// dialog as kArmInfoArrived).
ResetOutcome ResetController();
