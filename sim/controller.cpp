// The controller's answers. Replies are computed when the command completes
// and leave after the configured latency; settings changed by a command
// apply to the live state only, which _M replaces by the power-up state.
#include "sim/controller.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "protocol/numbers.h"
#include "protocol/replies.h"
#include "sim/serial_sample.h"

namespace armsim {
namespace {

// Computes what a simulated arm is doing at a given microsecond and turns received commands into
// timed replies. The caller owns the clock: Advance applies whatever has fallen due, Handle
// answers one command from the live settings and queues replies with their leaving times, and
// NextEventUs tells when Advance next has work. Motion and Temperature are plain functions of
// time, so asking more often changes nothing. Advance has to run up to the current time before
// Handle, because a reset that is due keeps swallowing commands until Advance has applied it.
constexpr double kPi = 3.14159265358979323846;

std::string Text(const char* buffer, std::size_t length) { return std::string(buffer, length); }

}  // namespace

void Motion::At(std::int64_t nowUs, double values[6], double jointAngles[7]) const {
  for (int i = 0; i < 6; ++i) values[i] = point[i];
  for (int i = 0; i < 7; ++i) jointAngles[i] = angles[i];
  // A path wins over an approach when both flags are set. During an approach only x, y and z move;
  // the other values and the joint angles keep what was copied above.
  if (!path && approach) {
    // Distance still to go: from 50 mm at 25 mm/s, 25 mm are left after one second. After two
    // seconds nothing is left and the copied point stands, so the probe does not overshoot.
    const double left = approachMm - speedMmPerS * static_cast<double>(nowUs - startUs) / 1e6;
    if (left > 0)
      for (int i = 0; i < 3; ++i) values[i] = point[i] + left * normal[i];
    return;
  }
  // A period of zero or less would break the division below, so it gives the fixed point instead.
  if (!path || periodS <= 0) return;
  // With the default 20 s period, 5 s after startUs the phase is a quarter turn: x = 300, y = 50,
  // and z = 100 + 10 * sin(30 degrees) = 105. Since z runs at a third of the speed, the whole
  // movement repeats after three turns.
  double phase = 2 * kPi * static_cast<double>(nowUs - startUs) / (periodS * 1e6);
  values[0] = centre[0] + radius * std::cos(phase);
  values[1] = centre[1] + radius * std::sin(phase);
  values[2] = centre[2] + 0.2 * radius * std::sin(phase / 3);
  values[3] = 45.0 + 30.0 * std::sin(phase);
  values[4] = 30.0 * std::cos(phase);
  values[5] = 15.0 * std::sin(2 * phase);
  for (int i = 0; i < 7; ++i) jointAngles[i] = angles[i] + 20.0 * std::sin(phase + i);
}

double Temperature::At(std::int64_t nowUs) const {
  double elapsedMs = static_cast<double>(nowUs - startUs) / 1000.0;
  switch (mode) {
    case Ramp:
      return value + perMinute * elapsedMs / 60000.0;
    case List: {
      // Without this test, size() - 1 below would wrap around on an empty list.
      if (list.empty()) return value;
      // At 1000 ms per value, 2500 ms gives index 2, the third value. An interval of zero or less
      // holds the first value instead of dividing by it.
      std::size_t index = intervalMs > 0 ? static_cast<std::size_t>(elapsedMs / intervalMs) : 0;
      return list[index < list.size() ? index : list.size() - 1];
    }
    case Constant:
      break;
  }
  return value;
}

bool Controller::Quiet(std::int64_t nowUs) const {
  // A pending reset counts as quiet even past its due time, until Advance clears it. A negative
  // silentUntilUs_ is silence without end, and 0 is none.
  return resetAtUs_ >= 0 || silentUntilUs_ < 0 || nowUs < silentUntilUs_;
}

int Controller::Buttons(std::int64_t nowUs) const {
  int bits = buttons;
  if (nowUs < backUntilUs) bits |= 1;
  if (nowUs >= frontFromUs && nowUs < frontUntilUs) bits |= 2;
  // Demo presses are timed from motion.startUs: FRONT for 0.4 s from second 4 of each 9 s, BACK
  // for 0.4 s from second 9 of each 14 s. Moving startUs therefore moves the presses too, and they
  // add to held and timed ones.
  if (demoButtons) {
    std::int64_t ms = (nowUs - motion.startUs) / 1000;
    if (ms % 9000 >= 4000 && ms % 9000 < 4400) bits |= 2;
    if (ms % 14000 >= 9000 && ms % 14000 < 9400) bits |= 1;
  }
  return bits;
}

std::string Controller::SampleReply(std::int64_t nowUs) {
  double values[7], angles[7];
  motion.At(nowUs, values, angles);
  values[6] = temperature.At(nowUs);
  // Replaces all seven values, temperature included, while status, buttons and probe number stay
  // live. Each call uses up a serial, even one made just to look at the reply; the first serial
  // after the initial 0 is 1.
  if (serialSamples) SerialSampleValues(++sampleSerial, values);
  cmm::SampleReport report{live.sampleStatus | static_cast<std::uint32_t>(Buttons(nowUs)),
                           values[0], values[1], values[2], values[3], values[4], values[5],
                           static_cast<double>(live.currentProbe), values[6]};
  char buffer[256];
  return Text(buffer, cmm::FormatSampleReply(report, buffer, sizeof buffer));
}

std::string Controller::ArmInfoReply() const {
  cmm::ArmInfoReport report{};
  report.status = live.infoStatus;
  report.version = live.version;
  // These pointers borrow from live, so the report must not outlive a change to those strings.
  report.identity = live.identity.c_str();
  report.calDate = live.calDate.c_str();
  report.switchFlags = cmm::ArmSwitchFlags(live.version, live.aux, live.endStop, live.beeps);
  report.unitScale = live.unitScale;
  report.probeLength = live.probeLength;
  for (int p = 0; p < 4; ++p)
    for (int a = 0; a < 3; ++a) report.probes[p][a] = live.probes[p][a];
  report.currentProbe = live.currentProbe;
  // Nothing here confines currentProbe to 0 to 3 when it is set from outside; beyond that range
  // the error is given as 0 rather than read past the table.
  report.calError =
      live.currentProbe >= 0 && live.currentProbe < 4 ? live.calErrors[live.currentProbe] : 0.0;
  for (int i = 0; i < 6; ++i) report.further[i] = live.further[i];
  char buffer[512];
  return Text(buffer, cmm::FormatArmInfoReply(report, buffer, sizeof buffer));
}

std::string Controller::AngleReply(std::int64_t nowUs) const {
  double values[6], angles[7];
  // Angle replies follow the motion even while serialSamples makes SampleReply ignore it.
  motion.At(nowUs, values, angles);
  cmm::AngleReport report{};
  report.marker = live.marker;
  report.buttons = Buttons(nowUs);
  report.x = values[0];
  report.y = values[1];
  report.z = values[2];
  for (int i = 0; i < 7; ++i) report.angles[i] = angles[i];
  report.axes = live.axes;
  report.temperature = temperature.At(nowUs);
  char buffer[256];
  return Text(buffer, cmm::FormatAngleReport(report, buffer, sizeof buffer));
}

std::string Controller::StatsReply() const {
  cmm::StatsReport report{};
  report.status = live.statsStatus;
  for (int i = 0; i < 9; ++i) report.counters[i] = live.counters[i];
  char buffer[256];
  return Text(buffer, cmm::FormatStatsReply(report, buffer, sizeof buffer));
}

// Versions 300 to 399 report calibrations in base units, which the driver
// scales back.
std::string Controller::CalibrationText() const {
  const CalibrationOutcome& outcome = live.outcome;
  // For version 350 with a unitScale of 25.4, an x of 50.8 is reported as 2. A scale of zero means
  // no scaling, which avoids dividing by it.
  double divisor = live.version >= 300 && live.version < 400 && live.unitScale != 0.0
                       ? live.unitScale
                       : 1.0;
  cmm::CalibrationReport report{outcome.status, outcome.error / divisor, outcome.x / divisor,
                                outcome.y / divisor, outcome.z / divisor};
  char buffer[128];
  return Text(buffer, cmm::FormatCalibrationReply(report, buffer, sizeof buffer));
}

// A successful calibration becomes the current probe's offsets and error.
std::string Controller::CalibrationReply() {
  std::string text = CalibrationText();
  const CalibrationOutcome& outcome = live.outcome;
  int probe = live.currentProbe;
  // Only the low six status bits decide: 0x40 still stores the result, 0x01 does not. The stored
  // numbers are the unscaled ones from outcome, not those in the text.
  if ((outcome.status & 0x3F) == 0 && probe >= 0 && probe < 4) {
    live.calErrors[probe] = outcome.error;
    live.probes[probe][0] = outcome.x;
    live.probes[probe][1] = outcome.y;
    live.probes[probe][2] = outcome.z;
  }
  return text;
}

void Controller::Handle(const ReceivedCommand& command, std::int64_t nowUs,
                        std::vector<Reply>* replies) {
  // A dropped command leaves no trace: no reply, no changed setting, no sample counted.
  if (command.corrupt || Quiet(nowUs)) return;
  // What follows the command's literal lead in its grammar ("_dVOLUME ").
  const char* args = Arguments(command);
  const std::int64_t at = nowUs + latencyUs;
  auto reply = [&](const std::string& bytes, std::int64_t when) {
    if (!bytes.empty()) replies->push_back({bytes, when});
  };
  char buffer[256];
  switch (command.kind) {
    case CommandKind::LinkQuery: {
      cmm::LinkReport report{live.line.baud, live.line.parity, live.line.dataBits,
                             live.line.stopBits};
      reply(Text(buffer, cmm::FormatLinkReply(report, buffer, sizeof buffer)), at);
      break;
    }
    case CommandKind::Sample:
      live.counters[0] += 1;
      reply(SampleReply(nowUs), at);
      break;
    case CommandKind::ArmInfo:
      reply(ArmInfoReply(), at);
      break;
    case CommandKind::Stats:
      reply(StatsReply(), at);
      break;
    case CommandKind::SelectProbe: {
      int probe = args[0] - '0';
      if (probe <= 3) live.currentProbe = probe;
      break;
    }
    case CommandKind::D0:
    case CommandKind::D1:
      live.dMode = command.kind == CommandKind::D1 ? 1 : 0;
      break;
    case CommandKind::ErrorRecord: {
      std::string record;
      if (live.errors.empty()) {
        record = "NO ERRORS";
      } else if (errorCursor_ >= live.errors.size()) {
        // With two errors stored, successive queries give the first, the second, this end text,
        // then the first again. Testing with >= also copes with a list that has become shorter
        // than the cursor.
        record = "END OF ERROR HISTORY";
        errorCursor_ = 0;
      } else {
        record = live.errors[errorCursor_++];
      }
      reply(Text(buffer, cmm::FormatErrorRecord(record.c_str(), buffer, sizeof buffer)), at);
      break;
    }
    case CommandKind::Volume: {
      long volume = 0;
      cmm::ReadLong(args, cmm::NumberRule::AsC, LONG_MIN, LONG_MAX, &volume);
      // Clamped while still a long, so a huge number cannot change its sign in the narrowing to
      // int: 100 becomes 31. The reply carries the clamped value.
      live.volume = static_cast<int>(volume < -31 ? -31 : volume > 31 ? 31 : volume);
      reply(Text(buffer, cmm::FormatVolumeReply(live.volume, buffer, sizeof buffer)), at);
      break;
    }
    case CommandKind::Sound: {
      long hz = 0, ms = 0;
      cmm::Scanner scan(args);
      // Both numbers must be accepted before either is stored; otherwise the last tone stays and
      // the reply reports that nothing played.
      bool played = scan.Long(&hz, 20, 20000) && scan.Long(&ms, 1, 60000);
      if (played) {
        live.lastToneHz = static_cast<int>(hz);
        live.lastToneMs = static_cast<int>(ms);
      }
      reply(Text(buffer, cmm::FormatSoundReply(played, buffer, sizeof buffer)), at);
      break;
    }
    case CommandKind::LinkPlain:
    case CommandKind::LinkEven: {
      long baud = 0;
      cmm::ReadLong(args, cmm::NumberRule::AsC, LONG_MIN, LONG_MAX, &baud);
      LineSettings next = ControllerSetting(baud, command.kind == CommandKind::LinkEven ? 'e' : 'n');
      if (switching == Switching::Hang) {
        // Advance ends only silences with a positive time, and a reset does not touch this one, so
        // it lasts until SetSilent changes it.
        silentUntilUs_ = -1;
      } else if (switching == Switching::On && IsControllerSetting(next)) {
        // The line keeps its old setting until Advance reaches switchAtUs_. Another accepted
        // switch command before then replaces the target and restarts the delay.
        switchTo_ = next;
        switchAtUs_ = nowUs + switchDelayUs;
      }
      break;
    }
    case CommandKind::Sounds: {
      int32_t endStop = 0, beeps = 0, back = 0, front = 0;
      cmm::Scanner scan(args);
      // All four numbers are read before anything is applied, so a malformed command changes
      // nothing.
      if (!scan.Digit(&endStop) || !scan.Digit(&beeps) || !scan.Int32(&back) || !scan.Int32(&front))
        break;
      // A 1 toggles the flag rather than setting it, so sending the same command twice restores
      // it; other digits leave it alone.
      if (endStop == 1) live.endStop = !live.endStop;
      if (beeps == 1) live.beeps = !live.beeps;
      live.backTone = back;
      live.frontTone = front;
      break;
    }
    case CommandKind::Reset:
      Reset(nowUs);
      break;
    case CommandKind::Angles:
      reply(AngleReply(nowUs), at);
      break;
    case CommandKind::Sphere:
      live.sphereDistance = 0.0;
      cmm::ReadDouble(args, cmm::NumberRule::AsC, &live.sphereDistance);
      // Only the reply waits for the calibration delay. The probe's offsets change at once, so an
      // ArmInfo query in between already shows them.
      reply(CalibrationReply(), at + calibrationDelayUs);
      break;
    case CommandKind::Hole:
      reply(CalibrationReply(), at + calibrationDelayUs);
      break;
    case CommandKind::Aux:
      live.aux = args[0] != '0';
      break;
    case CommandKind::Length:
      live.probeLength = 0.0;
      cmm::ReadDouble(args, cmm::NumberRule::AsC, &live.probeLength);
      break;
    case CommandKind::Text:
      if (live.answerText) reply(live.textAnswer, at);
      break;
  }
}

void Controller::Advance(std::int64_t nowUs) {
  if (switchAtUs_ >= 0 && nowUs >= switchAtUs_) {
    live.line = switchTo_;
    switchAtUs_ = -1;
  }
  if (resetAtUs_ >= 0 && nowUs >= resetAtUs_) {
    // Takes the line settings back as well, so a switched rate is lost. No switch can be pending
    // here: Reset cancels it, and Handle takes no commands while a reset runs. Motion, temperature
    // and sampleSerial lie outside live and carry on.
    live = powerUp;
    errorCursor_ = 0;
    resetAtUs_ = -1;
  }
  if (silentUntilUs_ > 0 && nowUs >= silentUntilUs_) silentUntilUs_ = 0;
}

std::int64_t Controller::NextEventUs() const {
  std::int64_t next = -1;
  // An endless silence is no event, so it counts as -1 like the unset times. With a switch due at
  // 500 and a silence ending at 300, the result is 300.
  for (std::int64_t t : {switchAtUs_, resetAtUs_, silentUntilUs_ > 0 ? silentUntilUs_ : -1})
    if (t >= 0 && (next < 0 || t < next)) next = t;
  return next;
}

}  // namespace armsim
