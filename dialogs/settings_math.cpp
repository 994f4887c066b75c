// The settings dialog's arithmetic and texts, as the controller and the
// user expect them to the character.
#include "dialogs/settings_math.h"

#include <cstdio>
#include <cstring>

#include "protocol/commands.h"
#include "protocol/numbers.h"

// Turns the settings dialog's raw input into values and command texts, and link settings back into
// list entries and readable lines. Nothing here keeps state: results go back by return value or
// into the caller's buffer, and the dialog does the sending and storing. A list's selection
// indexes these tables directly, so the order of the entries is also the order the dialog must
// show.
const uint32_t kBaudChoices[kBaudChoiceCount] = {115200, 57600, 38400, 19200, 9600, 4800};
const FormatChoiceEntry kFormatChoices[kFormatChoiceCount] = {{"n, 8, 1", 'n', 8},
                                                               {"e, 7, 1", 'e', 7}};

namespace {

constexpr int32_t kLineStep = 10;
constexpr int32_t kHighestTone = 99999;  // four or five digits in `_S`

int32_t Clamp(int32_t speed)
{
    if (speed >= kTrackingSpeedHighest)
        return kTrackingSpeedHighest;
    if (speed <= kTrackingSpeedLowest)
        return kTrackingSpeedLowest;
    return speed;
}

}  // namespace

TrackingStep AdjustTrackingSpeed(int32_t speed, int32_t code, int32_t trackPosition)
{
    int32_t next = speed;
    bool acts = true;
    switch (code) {
    case kTrackLineLeft:
        // Stops at the end instead of passing it: 105 goes to 100, not 95.
        if (speed > kTrackingSpeedLowest)
            next = speed - kLineStep < kTrackingSpeedLowest ? kTrackingSpeedLowest : speed - kLineStep;
        break;
    case kTrackLineRight:
        if (speed < kTrackingSpeedHighest)
            next = speed + kLineStep > kTrackingSpeedHighest ? kTrackingSpeedHighest : speed + kLineStep;
        break;
    case kTrackPageLeft:
        // A page that would not fit whole leaves the speed alone: 250 goes to 150, but 150 stays.
        if (speed >= kTrackingSpeedLowest + kTrackingBarPage)
            next = speed - kTrackingBarPage;
        break;
    case kTrackPageRight:
        if (speed <= kTrackingSpeedHighest - kTrackingBarPage)
            next = speed + kTrackingBarPage;
        break;
    case kTrackThumbTracking:
        next = trackPosition;
        break;
    default:
        acts = false;
        break;
    }
    // The comparison uses the value before clamping: at speed 900 a thumb dragged to 901 gives 900
    // again, yet MoveThumb is true and the thumb is set back to 900.
    return {Clamp(next), acts && next != speed};
}

bool ReadTone(const char *text, int32_t *tone)
{
    if (!text || !tone)
        return false;
    char bounded[kToneTextSize] = {};
    // Copies one character less than the buffer holds, so the zero fill always leaves a
    // terminator.
    std::strncpy(bounded, text, kToneTextSize - 1);
    long value = 0;
    // An out-of-range number such as 100000 is refused, not clamped, so the caller's earlier tone
    // survives.
    if (cmm::ReadLong(bounded, cmm::NumberRule::AsC, 0, kHighestTone, &value) != cmm::NumberOk)
        return false;
    *tone = static_cast<int32_t>(value);
    return true;
}

void SoundCommand(char *out, size_t size, bool toggleEndStop, bool toggleBeeps, int32_t backTone,
                  int32_t frontTone)
{
    std::snprintf(out, size, cmm::Entry(cmm::Command::Sounds).Format, toggleEndStop ? 1 : 0,
                  toggleBeeps ? 1 : 0, static_cast<int>(backTone), static_cast<int>(frontTone));
}

int32_t BaudChoice(uint32_t baud)
{
    for (int32_t i = 0; i < kBaudChoiceCount; ++i)
        if (kBaudChoices[i] == baud)
            return i;
    // As a combo box selection, -1 clears the choice.
    return -1;
}

int32_t FormatChoice(int32_t parity)
{
    // Only the low byte counts, as in DescribeLine.
    return (parity & 0xFF) == 'e' ? 1 : 0;
}

void LinkCommand(char *out, size_t size, uint32_t baud, bool even)
{
    const cmm::Command command = even ? cmm::Command::LinkEven : cmm::Command::LinkPlain;
    // The rate is padded to six digits: 9600 goes out as 009600.
    std::snprintf(out, size, cmm::Entry(command).Format, static_cast<long>(baud));
}

void DescribeLine(char *out, size_t size, uint32_t baud, int32_t parity, int32_t dataBits,
                  int32_t stopBits)
{
    std::snprintf(out, size, "%lu baud, %c %d %d", static_cast<unsigned long>(baud),
                  static_cast<char>(parity & 0xFF), static_cast<int>(dataBits),
                  static_cast<int>(stopBits));
}
