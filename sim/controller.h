// One simulated arm controller: its settings, the physical arm behind it
// (probe motion, buttons, temperature) and its answer to every command.
// Pure state and logic over a microsecond clock given by the caller, so the
// event loop owns all I/O and the tests can drive it without a port.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/command_reader.h"
#include "sim/uart.h"

namespace armsim {

// The probe's position and direction values and the joint angles: a fixed
// point, a slow circle in the horizontal plane with a gentle rise and fall,
// or an operator's approach to a point (touch).
struct Motion {
  bool path = false;
  double point[6] = {250.0, 120.0, 80.0, 10.0, 20.0, 30.0};  // x y z, values 4 to 6
  double angles[7] = {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0};
  double centre[3] = {300.0, 0.0, 100.0};
  double radius = 50.0;
  double periodS = 20.0;
  std::int64_t startUs = 0;  // of the circle, or of the approach
  // The approach: from approachMm out along the unit normal, straight to
  // point at speedMmPerS from startUs, then still there. Values 4 to 6 stay,
  // so the shaft and the approach may differ.
  bool approach = false;
  double normal[3] = {0.0, 0.0, 1.0};
  double approachMm = 0.0;
  double speedMmPerS = 0.0;

  void At(std::int64_t nowUs, double values[6], double jointAngles[7]) const;
};

// Temperature: a constant, a ramp in degrees per minute, or a list of values
// each held for intervalMs (the last one stays).
struct Temperature {
  enum Mode { Constant, Ramp, List } mode = Constant;
  double value = 21.5;
  double perMinute = 0.0;
  double intervalMs = 1000.0;
  std::vector<double> list;
  std::int64_t startUs = 0;

  double At(std::int64_t nowUs) const;
};

struct CalibrationOutcome {
  std::uint32_t status = 0;
  double error = 0.0012;
  double x = 0.0, y = 0.0, z = 0.0;
};

// Everything the controller keeps that a reset (_M) brings back to its
// power-up value.
struct ArmSettings {
  LineSettings line = ControllerSetting(9600, 'n');
  std::string identity = "SA08-01-03-01234";
  std::string calDate = "2024-03-15";
  int version = 461;
  double unitScale = 1.0;
  double probes[4][3] = {{0, 0, 152.4}, {0, 0, 158.75}, {25.4, 0, 127.0}, {0, 25.4, 127.0}};
  double calErrors[4] = {0.0012, 0.0015, 0.0021, 0.0019};
  int currentProbe = 0;
  double further[6] = {0, 0, 0, 0, 0, 0};
  bool aux = false;
  bool endStop = true;
  bool beeps = true;
  int backTone = 600;
  int frontTone = 300;
  int volume = 1;
  double probeLength = 0.0;
  int dMode = 0;
  int lastToneHz = 0;
  int lastToneMs = 0;
  double sphereDistance = 0.0;
  int axes = 6;
  char marker = 'H';
  std::uint32_t sampleStatus = 0;
  std::uint32_t infoStatus = 0;
  std::uint32_t calStatus = 0;  // the status of the next calibration, in outcome
  int statsStatus = 0;
  std::uint32_t counters[9] = {0, 0, 0, 0, 0, 0, 0, 0x1F4, 0};
  CalibrationOutcome outcome;
  std::vector<std::string> errors;
  bool answerText = false;
  std::string textAnswer;
};

struct Reply {
  std::string bytes;
  std::int64_t atUs;
};

class Controller {
 public:
  ArmSettings powerUp;  // what the scenario and the control channel set
  ArmSettings live;     // what the commands change
  Motion motion;
  Temperature temperature;
  int buttons = 0;  // held by the control channel: 1 BACK, 2 FRONT
  std::int64_t frontUntilUs = 0, backUntilUs = 0;  // timed presses
  std::int64_t frontFromUs = 0;  // a touch's press starts after its approach
  bool demoButtons = false;

  // What `_A` does: the line switches after the switch delay (On); the
  // command is taken and the line stays, as on a controller that lacks the
  // rate (Off); or the controller stops answering, as one that hung during
  // the switch, until `silent COMn off` (Hang).
  enum class Switching { On, Off, Hang } switching = Switching::On;

  std::int64_t latencyUs = 0;
  std::int64_t switchDelayUs = 100000;
  std::int64_t resetQuietUs = 1000000;
  std::int64_t calibrationDelayUs = 200000;

  // The misbehaving controller's samples: each `_F` answer gets the next
  // serial and values derived from it alone (sim/serial_sample.h). Not
  // reset by _M, so serials never repeat.
  bool serialSamples = false;
  std::uint64_t sampleSerial = 0;

  // Answers one command received at nowUs; a reply, if any, goes to replies.
  void Handle(const ReceivedCommand& command, std::int64_t nowUs, std::vector<Reply>* replies);
  // Applies what falls due by nowUs (a link switch, the end of a reset).
  void Advance(std::int64_t nowUs);
  // When Advance next has work, or -1.
  std::int64_t NextEventUs() const;
  bool Quiet(std::int64_t nowUs) const;
  // Going silent on request: until untilUs, or for good with -1; 0 ends it.
  void SetSilent(std::int64_t untilUs) { silentUntilUs_ = untilUs; }
  bool Resetting() const { return resetAtUs_ >= 0; }
  // As if _M had come now.
  void Reset(std::int64_t nowUs) {
    resetAtUs_ = nowUs + resetQuietUs;
    switchAtUs_ = -1;
  }
  int Buttons(std::int64_t nowUs) const;

  // The replies as they would be sent now (also used to validate settings).
  std::string SampleReply(std::int64_t nowUs);
  std::string ArmInfoReply() const;
  std::string AngleReply(std::int64_t nowUs) const;
  std::string StatsReply() const;
  std::string CalibrationText() const;

 private:
  std::string CalibrationReply();
  std::int64_t silentUntilUs_ = 0;
  std::int64_t resetAtUs_ = -1;
  std::int64_t switchAtUs_ = -1;
  LineSettings switchTo_;
  std::size_t errorCursor_ = 0;
};

}  // namespace armsim
