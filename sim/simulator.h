// armsim's event loop: the simulated COM ports (one pseudo-terminal each,
// published as DIR/COMn), the line between each port and its controller,
// and the control channel (its commands in sim/control.cpp). One thread
// does all of it, so the state needs no lock; other threads talk to it only
// through the control channel and Stop.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/command_reader.h"
#include "sim/controller.h"
#include "sim/uart.h"

namespace armsim {

enum class Role { None, Controller, Silent };

struct Options {
  std::string portDir;      // where COM1..COM4 are published
  std::string lineDir;      // where the rig records the driver's line settings
  int controlPort = -1;     // -1: no control channel; 0: any free port
  std::string controlFile;  // gets the control port once ready
  std::string scenario = "empty";
  LineSettings controllerLine = ControllerSetting(9600, 'n');
  bool pacing = false;
  int latencyMs = 0;
  bool verbose = false;
  std::uint64_t seed = 0;  // of the chaos scenario; drawn when not given
  bool seedGiven = false;
};

// Faults for the next reply only.
struct OneShot {
  int partial = -1;    // send only this many bytes
  bool garbled = false;
  int oversized = 0;   // bytes added after the reply
  std::string stray;   // bytes sent before the reply
  int chunks = 0;      // split into this many pieces...
  int chunkGapMs = 0;  // ...with this gap between them
  std::size_t whenLength = 0;  // only a reply of this many bytes takes them
  bool Any() const {
    return partial >= 0 || garbled || oversized > 0 || !stray.empty() || chunks > 1;
  }
};

// The misbehaving controller (`set COMn chaos SEED`): one disturbance at a
// time, of a kind drawn at random, then a quiet spell before the next.
enum class Disturbance { Garbage, Partial, Merged, Oversized, Chunked, Stray, Silence, Reset, Line };
constexpr int kDisturbances = 9;
const char* DisturbanceName(Disturbance kind);

struct ChaosEvent {
  Disturbance kind;
  std::int64_t startUs = 0, endUs = -1;  // -1 while under way
  std::uint64_t startSerial = 0, endSerial = 0;  // the sample serials then
  std::int64_t quietUs = 0;  // from its end to the next one's start
  std::string detail;
};

struct Chaos {
  bool on = false;
  std::uint64_t seed = 0;
  std::mt19937_64 rng;
  std::int64_t nextUs = 0;     // when the next disturbance starts
  bool active = false;         // current is under way
  bool awaitingReply = false;  // current shapes the next reply
  ChaosEvent current;
  std::string carry;           // the rest of a cut reply, leading the next one
  std::int64_t untilUs = 0;    // when current ends, if a time ends it
  LineSettings wrongLine;      // of replies while a Line disturbance lasts
  std::uint64_t counts[kDisturbances] = {};
  std::vector<ChaosEvent> events;  // the ended ones

  std::int64_t Uniform(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
  }
};

struct LogEntry {
  std::int64_t atUs;
  int port;
  LineSettings line;  // what the driver's side was set to
  std::string outcome;
  CommandKind kind;
  std::string text;
};

struct Port {
  int number = 0;
  Role role = Role::None;
  bool plugged = true;
  int master = -1;
  int slave = -1;  // held open so that the master never sees the driver's close
  std::string slavePath;
  int ptsNumber = -1;
  std::int64_t createdRealNs = 0;

  LineSettings driverLine;
  std::int64_t recordMtimeNs = -1;
  unsigned long recordInode = 0;
  bool recordValid = false;

  bool pacing = false;
  std::int64_t gapUs = 4000;
  Controller controller;
  CommandReader reader;

  struct TimedByte {
    std::uint8_t value;
    bool error;
    std::int64_t atUs;
  };
  std::deque<TimedByte> inbound;  // decoded, waiting for their arrival time
  std::int64_t inboundFreeUs = 0;
  std::vector<Reply> replies;     // computed, waiting for their time
  std::deque<TimedByte> outbound; // on the wire towards the driver
  std::int64_t outboundFreeUs = 0;
  OneShot next;
  Chaos chaos;
};

class Simulator {
 public:
  explicit Simulator(const Options& options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Publishes the scenario's ports and opens the control channel.
  bool Start(std::string* error);
  // Runs until Stop; removes the published ports before it returns.
  void Run();
  // From any thread or a signal handler.
  void Stop();
  int ControlPort() const { return controlPort_; }
  // The seed of COMn's misbehaving controller, 0 when it has none.
  std::uint64_t ChaosSeed(int number) const {
    return number >= 1 && number <= 4 && ports_[number - 1].chaos.on ? ports_[number - 1].chaos.seed : 0;
  }
  std::string PortPath(int number) const;
  void MarkAbsent(int number);
  std::string SlavePath(int number) const;
  // Runs one control command on the loop's thread (or before Run).
  std::string Execute(const std::string& line);

 private:
  bool SetRole(Port& port, Role role, std::string* error);
  bool Plug(Port& port, std::string* error);
  void Unplug(Port& port);
  void RefreshDriverLine(Port& port);
  LineSettings ReceiverLine(const Port& port) const;
  void OnReadable(Port& port, std::int64_t now);
  void Process(Port& port, std::int64_t now);
  void SendReply(Port& port, std::string bytes, std::int64_t now);
  void Flush(Port& port, std::int64_t now);
  std::int64_t NextDeadline(std::int64_t now) const;
  void Log(const Port& port, const ReceivedCommand& command, const char* outcome);
  void AcceptClient();
  bool ServeClient(std::size_t index);
  void RemovePorts();

  Options options_;
  Port ports_[4];
  int wake_[2] = {-1, -1};
  int listen_ = -1;
  int controlPort_ = -1;
  struct Client {
    int fd;
    std::string in, out;
  };
  std::vector<Client> clients_;
  std::vector<LogEntry> log_;
  std::int64_t startUs_ = 0;
};

std::int64_t NowUs();
std::string Escape(const std::string& bytes);
bool Unescape(const std::string& text, std::string* bytes);

}  // namespace armsim
