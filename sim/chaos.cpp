// The misbehaving controller of a port (`set COMn chaos SEED`, the chaos
// scenario): it draws one disturbance at a time from its seed, shapes the
// replies while one is under way, and keeps the report. Runs on armsim's
// loop thread, like everything of a port.
#include "sim/chaos.h"

#include <cstdio>

#include "sim/common.h"

namespace armsim {

const char* DisturbanceName(Disturbance kind) {
  static const char* const kNames[kDisturbances] = {"garbage", "partial", "merged",
                                                    "oversized", "chunked", "stray",
                                                    "silence", "reset", "line"};
  return kNames[static_cast<int>(kind)];
}

namespace {

// Line noise that looks like replies as often as not: digits, signs,
// blanks and line ends half the time, any byte the other half.
std::string NoiseBytes(Chaos& chaos, std::int64_t count) {
  static const char kLookalike[] = " 0123456789+-.\r\n";
  std::string bytes;
  for (std::int64_t i = 0; i < count; ++i)
    bytes += chaos.Uniform(0, 1) ? kLookalike[chaos.Uniform(0, sizeof kLookalike - 2)]
                                 : static_cast<char>(chaos.Uniform(0, 255));
  return bytes;
}

// Ends the disturbance under way and draws the quiet spell after it.
void EndDisturbance(Port& port, std::int64_t now) {
  Chaos& chaos = port.chaos;
  if (!chaos.active) return;
  if (chaos.current.kind == Disturbance::Line) {
    // Back at its own settings, the controller's transmitter starts afresh:
    // what it still held at the wrong ones (answers to the polls that its
    // noise brought, a slow rate's backlog) is dropped.
    port.outbound.clear();
    port.outboundFreeUs = now;
  }
  chaos.active = chaos.awaitingReply = false;
  chaos.untilUs = 0;
  chaos.current.endUs = now;
  chaos.current.endSerial = port.controller.sampleSerial;
  // Mostly a spell long enough for the stream to come back; now and then
  // the next one follows at once.
  chaos.current.quietUs = chaos.Uniform(0, 3) == 0 ? chaos.Uniform(0, 500000)
                                                   : chaos.Uniform(2000000, 4000000);
  chaos.nextUs = now + chaos.current.quietUs;
  chaos.events.push_back(chaos.current);
  if (chaos.events.size() > 100000) chaos.events.erase(chaos.events.begin());
}

}  // namespace

std::string StartChaos(Port& port, std::uint64_t seed, std::int64_t now) {
  Chaos& chaos = port.chaos;
  chaos = Chaos();
  chaos.on = true;
  chaos.seed = seed;
  chaos.rng.seed(seed);
  chaos.nextUs = now + 1000000;  // a second of calm first: the stream gets going
  port.controller.serialSamples = true;
  std::fprintf(stderr, "armsim: COM%d chaos seed %llu\n", port.number,
               static_cast<unsigned long long>(seed));
  return Format("ok seed %llu\n", static_cast<unsigned long long>(seed));
}

void ChaosStep(Port& port, std::int64_t now) {
  Chaos& chaos = port.chaos;
  Controller& controller = port.controller;
  if (chaos.active) {
    const Disturbance kind = chaos.current.kind;
    if (kind == Disturbance::Reset ? !controller.Resetting()
                                   : chaos.untilUs > 0 && now >= chaos.untilUs)
      EndDisturbance(port, now);
    return;
  }
  if (now < chaos.nextUs) return;
  const auto kind = static_cast<Disturbance>(chaos.Uniform(0, kDisturbances - 1));
  chaos.active = true;
  chaos.current = ChaosEvent();
  chaos.current.kind = kind;
  chaos.current.startUs = now;
  chaos.current.startSerial = controller.sampleSerial;
  chaos.counts[static_cast<int>(kind)] += 1;
  switch (kind) {
    case Disturbance::Silence: {
      const std::int64_t ms = chaos.Uniform(100, 3000);
      controller.SetSilent(now + ms * 1000);
      chaos.untilUs = now + ms * 1000;
      chaos.current.detail = Format("%lld ms", static_cast<long long>(ms));
      break;
    }
    case Disturbance::Reset: {
      // In the middle of the stream: what was still to go out is cut.
      controller.Reset(now);
      port.replies.clear();
      const std::size_t kept =
          static_cast<std::size_t>(chaos.Uniform(0, static_cast<std::int64_t>(port.outbound.size())));
      port.outbound.resize(kept);
      chaos.current.detail = Format("%zu bytes left", kept);
      break;
    }
    case Disturbance::Line: {
      do {
        chaos.wrongLine = ControllerSetting(kControllerBauds[chaos.Uniform(0, 5)],
                                            chaos.Uniform(0, 1) ? 'e' : 'n');
      } while (chaos.wrongLine == controller.live.line);
      const std::int64_t ms = chaos.Uniform(200, 2000);
      chaos.untilUs = now + ms * 1000;
      chaos.current.detail = Format("%s for %lld ms", chaos.wrongLine.Text().c_str(),
                                    static_cast<long long>(ms));
      break;
    }
    default:
      chaos.awaitingReply = true;
      break;
  }
}

void ChaosShape(Port& port, std::string* bytes, int* chunks, int* gapMs, LineSettings* tx,
                std::int64_t now) {
  Chaos& chaos = port.chaos;
  const bool carried = !chaos.carry.empty();
  *bytes = chaos.carry + *bytes;
  chaos.carry.clear();
  if (chaos.active && chaos.current.kind == Disturbance::Line) *tx = chaos.wrongLine;
  if (carried && chaos.active && chaos.current.kind == Disturbance::Merged) {
    EndDisturbance(port, now);
    return;
  }
  if (!chaos.active || !chaos.awaitingReply) return;
  const auto length = static_cast<std::int64_t>(bytes->size());
  std::string& detail = chaos.current.detail;
  switch (chaos.current.kind) {
    case Disturbance::Garbage:
      *bytes = NoiseBytes(chaos, chaos.Uniform(1, 2 * length));
      detail = Format("%zu bytes", bytes->size());
      break;
    case Disturbance::Partial:
      bytes->resize(static_cast<std::size_t>(chaos.Uniform(0, length - 1)));
      detail = Format("%zu of %lld bytes", bytes->size(), static_cast<long long>(length));
      break;
    case Disturbance::Merged: {
      // The rest goes out in front of the next reply, in one burst with it.
      const auto cut = static_cast<std::size_t>(chaos.Uniform(0, length - 1));
      chaos.carry = bytes->substr(cut);
      bytes->resize(cut);
      chaos.awaitingReply = false;
      detail = Format("cut after %zu of %lld bytes", cut, static_cast<long long>(length));
      return;  // ends when the rest has gone out
    }
    case Disturbance::Oversized: {
      const std::int64_t extra = chaos.Uniform(1, 400);
      *bytes += NoiseBytes(chaos, extra);
      detail = Format("%lld bytes more", static_cast<long long>(extra));
      break;
    }
    case Disturbance::Chunked:
      *chunks = static_cast<int>(chaos.Uniform(2, 8));
      *gapMs = static_cast<int>(chaos.Uniform(1, 600));
      detail = Format("%d pieces %d ms apart", *chunks, *gapMs);
      // Ends when its last piece has gone out.
      chaos.awaitingReply = false;
      chaos.untilUs = now + static_cast<std::int64_t>(*chunks - 1) * *gapMs * 1000 + 1;
      return;
    case Disturbance::Stray: {
      std::string stray = NoiseBytes(chaos, chaos.Uniform(1, 16));
      *bytes = stray + *bytes;
      detail = Format("%zu bytes", stray.size());
      break;
    }
    default:
      return;
  }
  EndDisturbance(port, now);
}

std::string ChaosReport(const Port& port) {
  const Chaos& chaos = port.chaos;
  std::string out = "ok list\n";
  out += chaos.on ? Format("seed %llu\n", static_cast<unsigned long long>(chaos.seed))
                  : std::string("seed off\n");
  out += Format("serial %llu\n", static_cast<unsigned long long>(port.controller.sampleSerial));
  for (int i = 0; i < kDisturbances; ++i)
    out += Format("count %s %llu\n", DisturbanceName(static_cast<Disturbance>(i)),
                  static_cast<unsigned long long>(chaos.counts[i]));
  for (const ChaosEvent& e : chaos.events)
    out += Format("event %.3f %.3f %s %llu %llu %lld %s\n", static_cast<double>(e.startUs) / 1000.0,
                  static_cast<double>(e.endUs) / 1000.0, DisturbanceName(e.kind),
                  static_cast<unsigned long long>(e.startSerial),
                  static_cast<unsigned long long>(e.endSerial),
                  static_cast<long long>(e.quietUs / 1000), e.detail.c_str());
  return out + ".\n";
}

}  // namespace armsim
