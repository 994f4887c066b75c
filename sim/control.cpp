// armsim's control channel: one command line in, one answer out, on the
// loop's thread. The verbs are a chain of a few; the keys of `set` are a
// table, one handler each.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "protocol/numbers.h"
#include "sim/chaos.h"
#include "sim/common.h"
#include "sim/simulator.h"

namespace armsim {
namespace {

// Values are whole decimal numbers: "12x", "0x10" and "inf" are refused.
bool Number(const std::string& word, double* value) {
  return cmm::ReadDouble(word.c_str(), cmm::NumberRule::Whole, value) == cmm::NumberOk;
}

// Takes the full range of long, so any narrower limit is the caller's to test.
bool Integer(const std::string& word, long* value) {
  return cmm::ReadLong(word.c_str(), cmm::NumberRule::Whole, LONG_MIN, LONG_MAX, value) == cmm::NumberOk;
}

// Writes *value only when the word is one it knows, so a caller's default survives a refusal. The
// comma expressions assign first and then yield true as the result.
bool Switch(const std::string& word, bool* value) {
  if (word == "on" || word == "1") return *value = true, true;
  if (word == "off" || word == "0") return *value = false, true;
  return false;
}

// Gives 1 to 4, or 0 for a word that names no port. "COM3", "com3" and "3" all give 3; "Com3"
// keeps its prefix and gives 0, and "COM12" leaves two digits and gives 0 as well.
int PortNumber(const std::string& word) {
  std::string digits = word;
  if (digits.size() > 3 && (digits.compare(0, 3, "COM") == 0 || digits.compare(0, 3, "com") == 0))
    digits = digits.substr(3);
  if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '4') return digits[0] - '0';
  return 0;
}

// get COMn: the live state in the keys of set.
std::string Describe(const Port& port, std::int64_t now) {
  // The settings shown are those of live, the state in force now; powerUp may differ from it and
  // is not reported.
  const Controller& c = port.controller;
  const ArmSettings& s = c.live;
  // A list answer opens with "ok list" and closes with a line holding a single dot, which is how a
  // reader knows where it ends.
  std::string out = "ok list\n";
  out += Format("role %s\n", RoleName(port.role));
  out += Format("plugged %d\n", port.master >= 0);
  out += Format("slave %s\n", port.slavePath.empty() ? "-" : port.slavePath.c_str());
  out += Format("line %ld %c\n", s.line.baud, s.line.parity);
  out += Format("driver %s\n", port.driverLine.Text().c_str());
  out += Format("quiet %d\n", c.Quiet(now));
  out += Format("pacing %s\n", port.pacing ? "on" : "off");
  // Times are kept in microseconds and shown in whole milliseconds, cut off: after `set COM1
  // latency 1.5` the field holds 1500 and this prints 1.
  out += Format("latency %lld\n", static_cast<long long>(c.latencyUs / 1000));
  // The time origin of the path or of a touch's approach on the clock of
  // `time`, in microseconds: a sample on either tells when it was made.
  out += Format("motionstart %lld\n", static_cast<long long>(c.motion.startUs));
  out += Format("gap %lld\n", static_cast<long long>(port.gapUs / 1000));
  out += Format("switchdelay %lld\n", static_cast<long long>(c.switchDelayUs / 1000));
  out += Format("switching %s\n", c.switching == Controller::Switching::On    ? "on"
                                  : c.switching == Controller::Switching::Off ? "off"
                                                                              : "hang");
  out += Format("resetquiet %lld\n", static_cast<long long>(c.resetQuietUs / 1000));
  out += Format("caldelay %lld\n", static_cast<long long>(c.calibrationDelayUs / 1000));
  const double* p = c.motion.point;
  out += Format("point %g %g %g %g %g %g\n", p[0], p[1], p[2], p[3], p[4], p[5]);
  const double* a = c.motion.angles;
  out += Format("angles %g %g %g %g %g %g %g\n", a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  out += Format("path %s\n", c.motion.path ? "on" : "off");
  out += Format("buttons %d\n", c.Buttons(now));
  out += Format("demo %s\n", c.demoButtons ? "on" : "off");
  out += Format("status sample %u\nstatus info %u\nstatus cal %u\nstatus stats %d\n",
                s.sampleStatus, s.infoStatus, s.outcome.status, s.statsStatus);
  out += Format("temperature %g\n", c.temperature.At(now));
  out += Format("identity %s\ncaldate %s\nversion %d\nscale %g\n", s.identity.c_str(),
                s.calDate.c_str(), s.version, s.unitScale);
  for (int i = 0; i < 4; ++i)
    out += Format("probe %d %g %g %g\n", i, s.probes[i][0], s.probes[i][1], s.probes[i][2]);
  // The value comes before the probe's index, the order in which SetCalError takes them.
  for (int i = 0; i < 4; ++i) out += Format("calerror %g %d\n", s.calErrors[i], i);
  out += Format("current %d\n", s.currentProbe);
  const double* f = s.further;
  out += Format("further %g %g %g %g %g %g\n", f[0], f[1], f[2], f[3], f[4], f[5]);
  out += Format("aux %d\nlength %g\nendstop %d\nbeeps %d\ntones %d %d\nvolume %d\n", s.aux,
                s.probeLength, s.endStop, s.beeps, s.backTone, s.frontTone, s.volume);
  out += Format("tone %d %d\nsphere %g\ndmode %d\n", s.lastToneHz, s.lastToneMs, s.sphereDistance,
                s.dMode);
  // The status here is the same field as "status cal" above: `set status cal` and `set
  // calibration` both write it.
  const CalibrationOutcome& o = s.outcome;
  out += Format("calibration %u %g %g %g %g\n", o.status, o.error, o.x, o.y, o.z);
  out += Format("errors %zu\n", s.errors.size());
  out += "counters";
  for (std::uint32_t counter : s.counters) out += Format(" 0x%x", counter);
  out += Format("\naxes %d\nmarker %c\n", s.axes, s.marker);
  out += c.serialSamples || port.chaos.on
             ? Format("chaos %s\n", port.chaos.on ? std::to_string(port.chaos.seed).c_str() : "off")
             : std::string("chaos off\n");
  out += s.answerText ? "answer " + Escape(s.textAnswer) + "\n" : std::string("answer none\n");
  return out + ".\n";
}

// --- set COMn KEY VALUES ------------------------------------------------------

// What a key's handler gets: the port, the words of the line ("set", "COMn",
// the key, its values), the values as numbers while they all are, and the
// line as typed (for texts).
struct KeyArgs {
  Port& port;
  Controller& c;
  const std::vector<std::string>& words;
  const std::string& line;
  std::int64_t now;
  // Has one entry per value word, but from the first word that is no number onwards the entries
  // are 0.0, so a handler tests numeric before it reads them.
  std::vector<double> values;
  bool numeric;
  // At least 1, because Execute passes on a `set` only with four words or more.
  std::size_t count;  // of the values

  const std::string& Key() const { return words[2]; }
  // Counts from the first value: Word(0) is words[3]. The index is not checked, so a handler tests
  // count before it asks for a later word.
  const std::string& Word(std::size_t i) const { return words[3 + i]; }
  std::string Wrong(const char* usage) const {
    return Format("err set COMn %s %s\n", Key().c_str(), usage);
  }
  // Controller settings go to the power-up state and the live state alike,
  // so a reset keeps what the scenario set.
  template <typename Change>
  void Apply(Change change) {
    // The change runs twice, once on each state, so it must not use up what it captures: a string
    // moved out in the first run would be empty in the second.
    change(c.live);
    change(c.powerUp);
  }
};

// A key's handler: empty when it set what the key names (the replies are
// checked next), else the answer as it stands.
using KeyHandler = std::string (*)(KeyArgs&);

// One row of kKeys. Two rows may share a handler, which then tells them apart by Key(), as
// SetStatus does.
struct KeyEntry {
  const char* key;
  KeyHandler handler;
};

// Tells 2.0 from 2.5 for values that were read as double but serve as an index.
bool Whole(double v) { return std::floor(v) == v; }

// Accepts 0 to 600000 ms, fractions included: 2.5 becomes 2500 us. The targets lie outside live
// and powerUp, so SetKey's rollback does not reach them; *us is therefore written only after the
// value has passed.
std::string Milliseconds(KeyArgs& a, std::int64_t* us) {
  if (a.count != 1 || !a.numeric || a.values[0] < 0 || a.values[0] > 600000) return a.Wrong("MS");
  *us = static_cast<std::int64_t>(a.values[0] * 1000);
  return {};
}

// The member pointer names the field, so that one handler can set the same flag in both states
// through Apply.
std::string OnOff(KeyArgs& a, bool ArmSettings::*field) {
  bool flag = false;
  if (a.count != 1 || !Switch(a.Word(0), &flag)) return a.Wrong("0|1");
  a.Apply([&](ArmSettings& s) { s.*field = flag; });
  return {};
}

// Tests only the number of words. A value that makes the controller's replies come out empty is
// taken back by SetKey after this returns.
std::string OneWord(KeyArgs& a, std::string ArmSettings::*field) {
  if (a.count != 1) return a.Wrong("WORD (no blanks, at most 31 characters)");
  a.Apply([&](ArmSettings& s) { s.*field = a.Word(0); });
  return {};
}

// Both limits are inclusive and must themselves fit an int, since the value is cast to one once it
// has passed.
std::string IntegerIn(KeyArgs& a, long low, long high, const char* usage, int ArmSettings::*field) {
  long integer = 0;
  if (a.count != 1 || !Integer(a.Word(0), &integer) || integer < low || integer > high)
    return a.Wrong(usage);
  a.Apply([&](ArmSettings& s) { s.*field = static_cast<int>(integer); });
  return {};
}

// Sets no limits of its own; what remains is SetKey's check of the replies.
std::string OneNumber(KeyArgs& a, double ArmSettings::*field) {
  if (a.count != 1 || !a.numeric) return a.Wrong("VALUE");
  a.Apply([&](ArmSettings& s) { s.*field = a.values[0]; });
  return {};
}

// Changes the line only when rate and parity together form a setting that IsControllerSetting
// accepts.
std::string SetLine(KeyArgs& a) {
  if (a.count != 2) return a.Wrong("BAUD n|e");
  long baud = 0;
  if (!Integer(a.Word(0), &baud)) return a.Wrong("BAUD n|e (4800..115200)");
  // Only the first letter of the parity word is used here, before its length is known. Nothing is
  // stored yet: "even" would build a setting from 'e', and the size test on the next line refuses
  // it.
  LineSettings next = ControllerSetting(baud, a.Word(1)[0]);
  if (a.Word(1).size() != 1 || !IsControllerSetting(next)) return a.Wrong("BAUD n|e (4800..115200)");
  a.Apply([&](ArmSettings& s) { s.line = next; });
  return {};
}

// A switch of armsim's own, not of the controller's settings.
std::string OnOffInto(KeyArgs& a, bool* target) {
  bool flag = false;
  if (a.count != 1 || !Switch(a.Word(0), &flag)) return a.Wrong("on|off");
  *target = flag;
  return {};
}

// A setting of three states: "hang" is tested first because Switch knows only the words for on and
// off.
std::string SetSwitching(KeyArgs& a) {
  bool flag = false;
  if (a.count != 1) return a.Wrong("on|off|hang");
  if (a.Word(0) == "hang") {
    a.c.switching = Controller::Switching::Hang;
  } else if (Switch(a.Word(0), &flag)) {
    a.c.switching = flag ? Controller::Switching::On : Controller::Switching::Off;
  } else {
    return a.Wrong("on|off|hang");
  }
  return {};
}

// Takes three to six values. Those left out keep what they were: `point 1 2 3` leaves point[3] to
// point[5] alone.
std::string SetPoint(KeyArgs& a) {
  if (a.count < 3 || a.count > 6 || !a.numeric) return a.Wrong("X Y Z [V4 V5 V6]");
  for (std::size_t i = 0; i < a.count; ++i) a.c.motion.point[i] = a.values[i];
  // A path or a touch's approach under way ends here, so that the point just set is not overridden
  // by the movement.
  a.c.motion.path = a.c.motion.approach = false;
  return {};
}

// Sets as many angles as there are values, from the first one on: `angles 10 20` changes angles[0]
// and angles[1] and leaves the other five.
std::string SetAngles(KeyArgs& a) {
  if (a.count < 1 || a.count > 7 || !a.numeric) return a.Wrong("A1 .. A7");
  for (std::size_t i = 0; i < a.count; ++i) a.c.motion.angles[i] = a.values[i];
  return {};
}

// Either switches the path on or off or describes a new circle and starts it. Each form also ends
// a touch's approach.
std::string SetPath(KeyArgs& a) {
  constexpr const char* kUsage = "on|off|circle CX CY CZ RADIUS PERIOD_S";
  bool flag = false;
  Motion& motion = a.c.motion;
  // A bare "on" takes up centre, radius, periodS and startUs as they stand; only the circle form
  // sets them.
  if (a.count == 1 && Switch(a.Word(0), &flag)) {
    motion.path = flag;
    motion.approach = false;
    return {};
  }
  if (a.count != 6 || a.Word(0) != "circle") return a.Wrong(kUsage);
  // The word "circle" has already made numeric false, so the five numbers are read again here.
  // They go into a local array first: a bad PERIOD_S must not leave a half-changed circle behind.
  double v[5];
  for (std::size_t i = 0; i < 5; ++i)
    if (!Number(a.Word(1 + i), &v[i])) return a.Wrong(kUsage);
  motion.centre[0] = v[0];
  motion.centre[1] = v[1];
  motion.centre[2] = v[2];
  motion.radius = v[3];
  motion.periodS = v[4];
  motion.path = true;
  motion.approach = false;
  // The new circle counts its time from this command.
  motion.startUs = a.now;
  return {};
}

// The value is a bit mask, so 3 holds both buttons down. It stays until the next `set buttons`,
// unlike `press` and `touch`, which work with end times.
std::string SetButtons(KeyArgs& a) {
  long integer = 0;
  if (a.count != 1 || !Integer(a.Word(0), &integer) || integer < 0 || integer > 3)
    return a.Wrong("0..3 (1 BACK, 2 FRONT)");
  a.c.buttons = static_cast<int>(integer);
  return {};
}

// status and fault: fault takes the code and subcode of the word.
std::string SetStatus(KeyArgs& a) {
  // The two keys differ in how the number is made and in what it may go to: fault composes the
  // word from its parts and has no "stats".
  const bool fault = a.Key() == "fault";
  if (a.count < 2) return a.Wrong("sample|info|cal|stats VALUE");
  long v = 0, sub = 0;
  if (!Integer(a.Word(1), &v) || (a.count == 3 && !Integer(a.Word(2), &sub)) || a.count > 3)
    return a.Wrong("sample|info|cal|stats VALUE [SUBCODE]");
  if (fault) {
    // The limits keep the parts apart and the sum within six digits. A code up to 63 fills bits 2
    // to 7 (at most 252), below the subcode at bit 8. With subcode 3905 the largest word is 999680
    // + 252 = 999932; 3906 could reach 1000188.
    if (v < 0 || v > 63 || sub < 0 || sub > 3905) return a.Wrong("sample|info|cal CODE [SUBCODE]");
    // Code 5 with subcode 2 gives 20 | 512 = 532.
    v = (v << 2) | (sub << 8);
  }
  const std::string& which = a.Word(0);
  // Under fault, "stats" passes by this branch and is refused at the end of the chain below.
  if (which == "stats" && !fault) {
    // Unlike the other three this status is signed; both limits are six characters wide, the minus
    // sign included.
    if (v < -99999 || v > 999999) return a.Wrong("stats -99999..999999");
    a.Apply([&](ArmSettings& s) { s.statsStatus = static_cast<int>(v); });
    return {};
  }
  if (v < 0 || v > 999999) return a.Wrong("sample|info|cal 0..999999");
  const std::uint32_t word = static_cast<std::uint32_t>(v);
  if (which == "sample") a.Apply([&](ArmSettings& s) { s.sampleStatus = word; });
  else if (which == "info") a.Apply([&](ArmSettings& s) { s.infoStatus = word; });
  else if (which == "cal") a.Apply([&](ArmSettings& s) { s.outcome.status = word; });
  else return a.Wrong("sample|info|cal|stats VALUE");
  return {};
}

// Worked out on a copy: a refused command leaves the temperature running.
std::string SetTemperature(KeyArgs& a) {
  // The conditions below write into t while they test: `ramp 20 x` has stored 20 in t.value by the
  // time x is refused. The copy absorbs that.
  Temperature t = a.c.temperature;
  t.startUs = a.now;
  if (a.count == 1 && a.numeric) {
    t.mode = Temperature::Constant;
    t.value = a.values[0];
  } else if (a.count == 3 && a.Word(0) == "ramp" && Number(a.Word(1), &t.value) &&
             Number(a.Word(2), &t.perMinute)) {
    t.mode = Temperature::Ramp;
  } else if (a.count >= 3 && a.Word(0) == "list" && Number(a.Word(1), &t.intervalMs)) {
    // The copy still holds the list of an earlier command, which would otherwise come before the
    // new temperatures.
    t.list.clear();
    for (std::size_t i = 2; i < a.count; ++i) {
      double v;
      if (!Number(a.Word(i), &v)) return a.Wrong("list INTERVAL_MS T1 T2 ...");
      t.list.push_back(v);
    }
    t.mode = Temperature::List;
  } else {
    return a.Wrong("VALUE | ramp START PER_MINUTE | list INTERVAL_MS T1 T2 ...");
  }
  // The one place where the running temperature changes, reached only when the whole command has
  // been read.
  a.c.temperature = t;
  return {};
}

// The probe's index arrives among the doubles, so it is tested for range and for being whole
// before the cast: 1.5 is refused, not taken as probe 1.
std::string SetProbe(KeyArgs& a) {
  if (a.count != 4 || !a.numeric || a.values[0] < 0 || a.values[0] > 3 || !Whole(a.values[0]))
    return a.Wrong("0..3 X Y Z");
  const int i = static_cast<int>(a.values[0]);
  a.Apply([&](ArmSettings& s) {
    for (int axis = 0; axis < 3; ++axis) s.probes[i][axis] = a.values[1 + static_cast<std::size_t>(axis)];
  });
  return {};
}

// Without a PROBE the error goes to the probe that is current in the live state.
std::string SetCalError(KeyArgs& a) {
  if (a.count < 1 || a.count > 2 || !a.numeric) return a.Wrong("VALUE [PROBE]");
  const int i = a.count == 2 ? static_cast<int>(a.values[1]) : a.c.live.currentProbe;
  // Tested after the choice because the current probe may be no valid index either: `set current`
  // allows -9 to 99, while calErrors is indexed from 0 to 3.
  if (i < 0 || i > 3) return a.Wrong("VALUE [0..3]");
  a.Apply([&](ArmSettings& s) { s.calErrors[i] = a.values[0]; });
  return {};
}

// All six values are required; there is no partial form as with point and angles.
std::string SetFurther(KeyArgs& a) {
  if (a.count != 6 || !a.numeric) return a.Wrong("V1 .. V6");
  a.Apply([&](ArmSettings& s) {
    for (std::size_t i = 0; i < 6; ++i) s.further[i] = a.values[i];
  });
  return {};
}

// Fractions are cut off: 440.9 is stored as 440.
std::string SetTones(KeyArgs& a) {
  if (a.count != 2 || !a.numeric) return a.Wrong("BACK_HZ FRONT_HZ");
  a.Apply([&](ArmSettings& s) {
    s.backTone = static_cast<int>(a.values[0]);
    s.frontTone = static_cast<int>(a.values[1]);
  });
  return {};
}

// Replaces the whole outcome in one step, status included, so that no part of an earlier
// calibration stays beside the new one.
std::string SetCalibration(KeyArgs& a) {
  if (a.count != 5 || !a.numeric || a.values[0] < 0 || a.values[0] > 99999)
    return a.Wrong("STATUS ERROR X Y Z");
  a.Apply([&](ArmSettings& s) {
    s.outcome = {static_cast<std::uint32_t>(a.values[0]), a.values[1], a.values[2], a.values[3],
                 a.values[4]};
  });
  return {};
}

// Reading Word(0) before the count is tested is allowed, since a `set` that gets here has at least
// one value.
std::string SetErrors(KeyArgs& a) {
  if (a.Word(0) == "clear" && a.count == 1) {
    a.Apply([&](ArmSettings& s) { s.errors.clear(); });
  } else if (a.Word(0) == "add" && a.count >= 2) {
    std::string text;
    // Skips "set", the port, "errors" and "add" and takes the rest as typed, so blanks within the
    // text are kept.
    if (!Unescape(RestAfter(a.line, 4), &text)) return a.Wrong("add TEXT: bad escape");
    // Copies text rather than moving it, as Apply runs this for live and again for powerUp.
    a.Apply([&](ArmSettings& s) { s.errors.push_back(text); });
  } else {
    return a.Wrong("clear | add TEXT");
  }
  return {};
}

// Ignores numeric, because Number refuses the hexadecimal form that is allowed here. All nine are
// read before the first is stored, so a bad C9 changes nothing.
std::string SetCounters(KeyArgs& a) {
  if (a.count != 9) return a.Wrong("C1 .. C9");
  std::uint32_t counters[9];
  for (std::size_t i = 0; i < 9; ++i) {
    std::uint64_t v = 0;
    // Read as 64 bits so that a value past 32 bits is seen and refused: 0x100000000 would
    // otherwise be cut to 0 by the cast.
    if (cmm::ReadUnsigned64(a.Word(i).c_str(), cmm::NumberRule::Whole, 0, &v) != cmm::NumberOk ||
        v > 0xFFFFFFFFu)
      return a.Wrong("C1 .. C9 (decimal or 0x hexadecimal)");
    counters[i] = static_cast<std::uint32_t>(v);
  }
  a.Apply([&](ArmSettings& s) { std::copy(counters, counters + 9, s.counters); });
  return {};
}

// Compares the words themselves, so "6.0" or "07" is refused and the one character left gives the
// number: '7' - '0' is 7.
std::string SetAxes(KeyArgs& a) {
  if (a.count != 1 || (a.Word(0) != "6" && a.Word(0) != "7")) return a.Wrong("6|7");
  const int axes = a.Word(0)[0] - '0';
  a.Apply([&](ArmSettings& s) { s.axes = axes; });
  return {};
}

std::string SetMarker(KeyArgs& a) {
  if (a.count != 1 || (a.Word(0) != "H" && a.Word(0) != "U")) return a.Wrong("H|U");
  const char marker = a.Word(0)[0];
  a.Apply([&](ArmSettings& s) { s.marker = marker; });
  return {};
}

std::string SetAnswer(KeyArgs& a) {
  // Only "none" alone switches the answer off; "none left" has two words and becomes the text.
  // textAnswer is kept, and answerText decides whether it counts.
  if (a.count == 1 && a.Word(0) == "none") {
    a.Apply([&](ArmSettings& s) { s.answerText = false; });
    return {};
  }
  std::string text;
  // Skips "set", the port and the key. The test for empty comes after Unescape, on the text as it
  // would be stored.
  if (!Unescape(RestAfter(a.line, 3), &text) || text.empty()) return a.Wrong("none | TEXT");
  a.Apply([&](ArmSettings& s) {
    s.answerText = true;
    s.textAnswer = text;
  });
  return {};
}

// Not a controller setting: answers at once, without the replies' check.
std::string SetChaos(KeyArgs& a) {
  if (a.count != 1) return a.Wrong("SEED|random|off");
  const std::string& word = a.Word(0);
  if (word == "off") {
    // The disturbances stop; the samples keep their serials.
    Chaos& chaos = a.port.chaos;
    chaos.on = chaos.active = chaos.awaitingReply = false;
    chaos.carry.clear();
    // A non-empty answer makes SetKey return at once, which is what skips the check of the
    // replies.
    return "ok\n";
  }
  std::uint64_t seed = 0;
  if (word == "random") {
    // Mixes in the process id so that two simulators reading the same clock value still differ.
    // StartChaos puts the seed into its answer, so a random run can be repeated by number.
    seed = static_cast<std::uint64_t>(RealNs()) ^ static_cast<std::uint64_t>(getpid());
  } else if (cmm::ReadUnsigned64(word.c_str(), cmm::NumberRule::Whole, 10, &seed) != cmm::NumberOk) {
    // Seeds are read in base 10 only, unlike the counters, so "0x10" ends here.
    return a.Wrong("SEED|random|off");
  }
  return StartChaos(a.port, seed, a.now);
}

// The lambdas bind a field or limits to a shared handler. They must stay without captures, or they
// would not convert to the plain function pointer KeyHandler. A new key needs a row here and, to
// be seen by `get`, a line in Describe.
const KeyEntry kKeys[] = {
    {"line", SetLine},
    {"pacing", [](KeyArgs& a) { return OnOffInto(a, &a.port.pacing); }},
    {"latency", [](KeyArgs& a) { return Milliseconds(a, &a.c.latencyUs); }},
    {"gap", [](KeyArgs& a) { return Milliseconds(a, &a.port.gapUs); }},
    {"switchdelay", [](KeyArgs& a) { return Milliseconds(a, &a.c.switchDelayUs); }},
    {"resetquiet", [](KeyArgs& a) { return Milliseconds(a, &a.c.resetQuietUs); }},
    {"caldelay", [](KeyArgs& a) { return Milliseconds(a, &a.c.calibrationDelayUs); }},
    {"switching", SetSwitching},
    {"point", SetPoint},
    {"angles", SetAngles},
    {"path", SetPath},
    {"buttons", SetButtons},
    {"demo", [](KeyArgs& a) { return OnOffInto(a, &a.c.demoButtons); }},
    {"status", SetStatus},
    {"fault", SetStatus},
    {"temperature", SetTemperature},
    {"identity", [](KeyArgs& a) { return OneWord(a, &ArmSettings::identity); }},
    {"caldate", [](KeyArgs& a) { return OneWord(a, &ArmSettings::calDate); }},
    {"version", [](KeyArgs& a) { return IntegerIn(a, 0, 999, "0..999", &ArmSettings::version); }},
    {"scale", [](KeyArgs& a) { return OneNumber(a, &ArmSettings::unitScale); }},
    {"probe", SetProbe},
    {"calerror", SetCalError},
    {"current", [](KeyArgs& a) { return IntegerIn(a, -9, 99, "-9..99", &ArmSettings::currentProbe); }},
    {"further", SetFurther},
    {"aux", [](KeyArgs& a) { return OnOff(a, &ArmSettings::aux); }},
    {"endstop", [](KeyArgs& a) { return OnOff(a, &ArmSettings::endStop); }},
    {"beeps", [](KeyArgs& a) { return OnOff(a, &ArmSettings::beeps); }},
    {"length", [](KeyArgs& a) { return OneNumber(a, &ArmSettings::probeLength); }},
    {"tones", SetTones},
    {"volume", [](KeyArgs& a) { return IntegerIn(a, -31, 31, "-31..31", &ArmSettings::volume); }},
    {"calibration", SetCalibration},
    {"errors", SetErrors},
    {"counters", SetCounters},
    {"axes", SetAxes},
    {"marker", SetMarker},
    {"answer", SetAnswer},
    {"chaos", SetChaos},
};

// Finds the key's handler, reads the values as numbers as far as they go, keeps a copy of both
// states, runs the handler and then lets the controller build its replies as a test. Needs at
// least four words, which Execute ensures.
std::string SetKey(Port& port, const std::vector<std::string>& words, const std::string& line) {
  const std::string& key = words[2];
  const KeyEntry* entry = nullptr;
  for (const KeyEntry& candidate : kKeys)
    if (key == candidate.key) entry = &candidate;
  if (!entry) return "err set: unknown key " + key + "\n";

  // numeric starts as true and can only fall in the loop below.
  KeyArgs args{port, port.controller, words, line, NowUs(), {}, true, words.size() - 3};
  for (std::size_t i = 3; i < words.size(); ++i) {
    double value;
    // Once a word has failed, && no longer calls Number, so value stays unset; the next line then
    // stores 0.0 instead of reading it.
    args.numeric = args.numeric && Number(words[i], &value);
    args.values.push_back(args.numeric ? value : 0.0);
  }
  Controller& c = port.controller;
  // Full copies, taken before the handler runs, since a handler may change any field of either
  // state.
  const ArmSettings liveBefore = c.live, powerUpBefore = c.powerUp;
  const std::string answer = entry->handler(args);
  // Covers refusals and the answers of SetChaos. Nothing is rolled back on this path, so a handler
  // that refuses must not have changed anything yet.
  if (!answer.empty()) return answer;
  // Every reply must stay writable in its exact length.
  if (c.ArmInfoReply().empty() || c.CalibrationText().empty()) {
    // Both states go back together, as Apply changed both. What a handler set outside them, such
    // as motion or delays, is not part of this.
    c.live = liveBefore;
    c.powerUp = powerUpBefore;
    return "err " + key + ": the controller's replies would not fit their length\n";
  }
  return "ok\n";
}

// --- touch COMn X Y Z I J K [DISTANCE [SPEED [DWELL [HOLD]]]] ----------------

// An operator's touch, as the driver sees one: the probe comes in along the
// surface normal, stops on the point, and FRONT goes down after the stop.
// The press's start is the answer, so that a test can tell which samples
// came before it.
constexpr double kTouchDistanceMm = 20.0, kTouchSpeedMmPerS = 50.0;
// In milliseconds: how long the probe rests on the point before FRONT goes down, and how long
// FRONT then stays down.
constexpr long kTouchDwellMs = 300, kTouchHoldMs = 400;

// Checks everything first and only then changes the motion, so a refused touch leaves the
// controller as it was. The words from index 2 on are X Y Z I J K, then the four optional ones at
// 8 to 11.
std::string Touch(Controller& c, const std::vector<std::string>& words, std::int64_t now) {
  const std::string usage = "err touch COMn X Y Z I J K [DISTANCE [SPEED [DWELL [HOLD]]]]\n";
  if (words.size() < 8 || words.size() > 12) return usage;
  // The last two places hold the defaults; the loop overwrites only what was typed, so with eight
  // words distance and speed remain 20 and 50.
  double v[8] = {0, 0, 0, 0, 0, 0, kTouchDistanceMm, kTouchSpeedMmPerS};
  for (std::size_t i = 0; i < 8 && 2 + i < words.size(); ++i)
    if (!Number(words[2 + i], &v[i])) return usage;
  long dwell = kTouchDwellMs, hold = kTouchHoldMs;
  if ((words.size() > 10 && !Integer(words[10], &dwell)) ||
      (words.size() > 11 && !Integer(words[11], &hold)))
    return usage;
  // hypot: no square overflows on the way; a length that does is refused.
  const double length = std::hypot(std::hypot(v[3], v[4]), v[5]);
  // Written as !(length > 0) so that a NaN is refused along with zero; a plain length <= 0 would
  // let it through.
  if (!(length > 0) || !std::isfinite(length)) return "err touch: I J K is no direction\n";
  const double distance = v[6], speed = v[7];
  // The order matters: speed is known to be above 0 before the division. The limit of 600 s also
  // keeps the microseconds computed below far within 64 bits.
  if (!(distance > 0) || distance > 10000 || !(speed > 0) || distance / speed > 600)
    return "err touch: DISTANCE above 0 up to 10000 mm, SPEED above 0, an approach of at most 600 s\n";
  if (dwell < 0 || dwell > 600000 || hold < 1 || hold > 600000)
    return "err touch: DWELL 0..600000 ms, HOLD 1..600000 ms\n";

  Motion& motion = c.motion;
  for (int i = 0; i < 3; ++i) {
    motion.point[i] = v[i];
    // Dividing by the length makes the normal a unit vector, so the direction may be given at any
    // scale: 0 0 2 becomes 0 0 1.
    motion.normal[i] = v[3 + i] / length;
  }
  motion.path = false;
  motion.approach = true;
  motion.approachMm = distance;
  motion.speedMmPerS = speed;
  motion.startUs = now;
  // With the defaults, 20 mm at 50 mm/s take 400000 us and the dwell adds 300000, so FRONT goes
  // down 700000 us after now and comes up at 1100000.
  const std::int64_t pressUs = now + std::llround(distance / speed * 1e6) + dwell * 1000;
  c.frontFromUs = pressUs;
  c.frontUntilUs = pressUs + hold * 1000;
  // In milliseconds with three decimals, the same clock and form as the answer of `time`, so the
  // two can be compared directly.
  return Format("ok %.3f\n", static_cast<double>(pressUs) / 1000.0);
}

}  // namespace

// Runs one command line and returns its whole answer, starting with "ok" or "err" in what is built
// here. Verbs that need no port are handled first; everything after the port lookup can rely on a
// valid port. A known verb with too few words falls through to the last return.
std::string Simulator::Execute(const std::string& line) {
  std::vector<std::string> words = Words(line);
  if (words.empty()) return "err empty command\n";
  const std::string& verb = words[0];
  std::int64_t now = NowUs();
  std::string error;
  // Counts all words, the verb and the port among them: need(3) asks for one argument after the
  // port.
  auto need = [&](std::size_t count) { return words.size() >= count; };
  // Ports are numbered from 1 and stored from 0, so COM1 is ports_[0]; a null result stands for no
  // such port.
  auto portArg = [&](std::size_t at) -> Port* {
    int number = words.size() > at ? PortNumber(words[at]) : 0;
    return number ? &ports_[number - 1] : nullptr;
  };

  if (verb == "ping") return "ok armsim\n";
  if (verb == "time") return Format("ok %.3f\n", static_cast<double>(now) / 1000.0);
  if (verb == "help")
    return "ok list\nping\ntime\nports\nrole COMn controller|silent|none\nunplug COMn\n"
           "replug COMn\nset COMn KEY VALUES\nget COMn\nsilent COMn MS|on|off\n"
           "press COMn front|back MS\ntouch COMn X Y Z I J K [DISTANCE [SPEED [DWELL [HOLD]]]]\n"
           "next COMn partial N|garbled|oversized N|stray TEXT|when LENGTH|"
           "chunks N GAPMS|clear\nchaos COMn\nlog [COMn]\nlog clear\nquit\n.\n";
  if (verb == "ports") {
    std::string out = "ok list\n";
    for (const Port& port : ports_)
      out += Format("COM%d %s %s %s %s\n", port.number, RoleName(port.role),
                    port.master >= 0 ? "plugged" : "unplugged",
                    port.slavePath.empty() ? "-" : port.slavePath.c_str(),
                    port.controller.live.line.Text().c_str());
    return out + ".\n";
  }
  if (verb == "log") {
    if (words.size() == 2 && words[1] == "clear") {
      log_.clear();
      return "ok\n";
    }
    // 0 means no filter, and so the log of all ports; the next line refuses a word that gave 0
    // because it names no port.
    int only = words.size() >= 2 ? PortNumber(words[1]) : 0;
    if (words.size() >= 2 && !only) return "err log [COMn] or log clear\n";
    std::string out = "ok list\n";
    for (const LogEntry& entry : log_) {
      if (only && entry.port != only) continue;
      out += Format("%.3f COM%d %s %s %s %s\n", static_cast<double>(entry.atUs) / 1000.0,
                    entry.port, entry.line.Text().c_str(), entry.outcome.c_str(),
                    CommandName(entry.kind), Escape(entry.text).c_str());
    }
    return out + ".\n";
  }

  Port* port = portArg(1);
  if (!port) return "err " + verb + ": unknown command or port\n";
  Controller& controller = port->controller;
  if (verb == "role" && need(3)) {
    // An unknown word becomes a value outside the three roles, which the test below turns into the
    // error.
    Role role = words[2] == "controller" ? Role::Controller
                : words[2] == "silent"   ? Role::Silent
                : words[2] == "none"     ? Role::None
                                         : static_cast<Role>(-1);
    if (role != Role::Controller && role != Role::Silent && role != Role::None)
      return "err role: controller, silent or none\n";
    return SetRole(*port, role, &error) ? "ok\n" : "err " + error + "\n";
  }
  // An empty port has no cable to pull or to put back: both are refused.
  if ((verb == "unplug" || verb == "replug") && port->role == Role::None)
    return "err " + verb + ": the port holds nothing\n";
  if (verb == "unplug") {
    Unplug(*port);
    // Kept apart from the state that `ports` and `get` show, which is whether master is a valid
    // descriptor.
    port->plugged = false;
    return "ok\n";
  }
  if (verb == "replug") {
    port->plugged = true;
    return Plug(*port, &error) ? "ok\n" : "err " + error + "\n";
  }
  if (verb == "get") return Describe(*port, now);
  if (verb == "chaos") return ChaosReport(*port);
  // The fourth word is what lets SetKey and its handlers read the key and a first value without a
  // test.
  if (verb == "set" && need(4)) return SetKey(*port, words, line);
  if (verb == "silent" && need(3)) {
    long ms = 0;
    // SetSilent takes an end time on the clock of NowUs; -1 and 0 are its values for on and off,
    // which is why a typed duration must be above 0.
    if (words[2] == "on") controller.SetSilent(-1);
    else if (words[2] == "off") controller.SetSilent(0);
    else if (Integer(words[2], &ms) && ms > 0) controller.SetSilent(now + ms * 1000);
    else return "err silent COMn MS|on|off\n";
    return "ok\n";
  }
  if (verb == "press" && need(4)) {
    long ms = 0;
    if (!Integer(words[3], &ms) || ms < 0) return "err press COMn front|back MS\n";
    if (words[2] == "front") {
      // FRONT has a start as well as an end because `touch` schedules it ahead. Both verbs write
      // the same pair, so a press replaces the press of an earlier touch.
      controller.frontFromUs = now;
      controller.frontUntilUs = now + ms * 1000;
    } else if (words[2] == "back") {
      controller.backUntilUs = now + ms * 1000;
    } else {
      return "err press COMn front|back MS\n";
    }
    return "ok\n";
  }
  if (verb == "touch") return Touch(controller, words, now);
  if (verb == "next" && need(3)) {
    // A reference to the port's own record, so the settings add up: `next COM1 garbled` and then
    // `next COM1 chunks 3 20` leave both in place. "clear" resets all of them.
    OneShot& next = port->next;
    long a = 0, b = 0;
    const std::string& what = words[2];
    if (what == "clear") next = OneShot();
    else if (what == "garbled") next.garbled = true;
    else if (what == "partial" && need(4) && Integer(words[3], &a) && a >= 0) next.partial = static_cast<int>(a);
    else if (what == "when" && need(4) && Integer(words[3], &a) && a > 0 && a <= 65536)
      next.whenLength = static_cast<std::size_t>(a);
    else if (what == "oversized" && need(4) && Integer(words[3], &a) && a > 0 && a <= 4096)
      next.oversized = static_cast<int>(a);
    else if (what == "stray" && need(4)) {
      if (!Unescape(RestAfter(line, 3), &next.stray)) return "err stray: bad escape\n";
    } else if (what == "chunks" && need(5) && Integer(words[3], &a) && Integer(words[4], &b) &&
               a >= 1 && a <= 1000 && b >= 0) {
      // Stored only when both numbers are valid, so count and gap change together.
      next.chunks = static_cast<int>(a);
      next.chunkGapMs = static_cast<int>(b);
    } else {
      // Reached by an unknown word and also by a known one whose number is absent or out of range,
      // as each condition tests its arguments too.
      return "err next COMn partial N|garbled|oversized N|stray TEXT|chunks N GAPMS|when LENGTH|clear\n";
    }
    return "ok\n";
  }
  return "err " + verb + ": unknown command or missing arguments\n";
}

}  // namespace armsim
