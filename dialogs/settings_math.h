// The settings dialog's arithmetic and texts, without a window: the
// tracking speed under the scroll bar's codes, the tones as typed, the
// sound and link commands, and the entries of the two link lists.
#pragma once

#include <cstddef>
#include <cstdint>

// --- tracking speed ---------------------------------------------------------

// The scroll bar runs 100 to 1000 with a page of 100, so its thumb stops at
// 901; the speed itself stays within 100 and 900.
constexpr int32_t kTrackingBarLowest = 100;
constexpr int32_t kTrackingBarHighest = 1000;
constexpr int32_t kTrackingBarPage = 100;
constexpr int32_t kTrackingSpeedLowest = 100;
constexpr int32_t kTrackingSpeedHighest = 900;

// The scroll codes of WM_HSCROLL that move the speed (SB_LINELEFT ...).
enum TrackingCode : int32_t {
    kTrackLineLeft = 0,
    kTrackLineRight = 1,
    kTrackPageLeft = 2,
    kTrackPageRight = 3,
    kTrackThumbTracking = 5,
};

struct TrackingStep {
    int32_t Speed;   // the new speed, always within 100 and 900
    bool MoveThumb;  // a code that acts changed the speed: the thumb follows
};
// The speed after one scroll code; trackPosition is the thumb's track
// position, read for kTrackThumbTracking only. Lines move by 10 and pages by
// 100 without passing the ends; a page only when a whole one fits.
TrackingStep AdjustTrackingSpeed(int32_t speed, int32_t code, int32_t trackPosition);

// --- sounds -----------------------------------------------------------------

// Room of a tone edit's text, its terminator included: 9 characters read.
constexpr size_t kToneTextSize = 10;
// A tone as typed: the number at its start, read as "%d" from at most 9
// characters. False, and *tone left, when the text does not begin with a
// number or the number is no tone the sound command can carry (0 to 99999).
bool ReadTone(const char *text, int32_t *tone);
// "_S%1d %1d %04d %04d": 1 where a switch is to be toggled, then the BACK
// tone before the FRONT tone.
void SoundCommand(char *out, size_t size, bool toggleEndStop, bool toggleBeeps, int32_t backTone,
                  int32_t frontTone);

// --- the link lists ---------------------------------------------------------

constexpr int32_t kBaudChoiceCount = 6;
// The baud rate list's entries, index 0 to 5.
extern const uint32_t kBaudChoices[kBaudChoiceCount];
// The entry of a baud rate, -1 when the list has none for it.
int32_t BaudChoice(uint32_t baud);

constexpr int32_t kFormatChoiceCount = 2;
struct FormatChoiceEntry {
    const char *Text;  // "n, 8, 1"
    char Parity;
    int32_t DataBits;
};
// Index 0: 'n' with 8 data bits; 1: 'e' with 7. One stop bit in both.
extern const FormatChoiceEntry kFormatChoices[kFormatChoiceCount];
// The entry of a parity: 1 for 'e', 0 for anything else.
int32_t FormatChoice(int32_t parity);

// "_A%06ld e 7 1" for even parity, "_A%06ld n 8 1" otherwise.
void LinkCommand(char *out, size_t size, uint32_t baud, bool even);
// A line as the user reads it: "38400 baud, e 7 1".
void DescribeLine(char *out, size_t size, uint32_t baud, int32_t parity, int32_t dataBits,
                  int32_t stopBits);
