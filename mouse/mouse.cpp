// The arm-controlled mouse. The stream calls it for every sample; moving
// the cursor from the probe direction is not built yet, so it does nothing.
#include "mouse/mouse.h"

void EmulateMouse(const struct ArmSample &)
{
}
