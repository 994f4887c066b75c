// Client of armsim's control channel, for native tests and for the Win32
// tests under Wine alike: connect to 127.0.0.1:port, send one command line,
// read its answer. The platform split (POSIX sockets, Winsock) stays inside
// simctl.cpp; this header names no platform type.
#pragma once
#include <string>

namespace simctl {

// How an operator's touch comes in (the `touch` command); armsim's defaults.
struct TouchMotion {
  double distanceMm = 20.0;   // where the approach starts, out along the normal
  double speedMmPerS = 50.0;  // along the straight approach
  long dwellMs = 300;         // standing still at the point before the press
  long holdMs = 400;          // FRONT held
};

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to armsim's control port on the loopback interface.
  bool Connect(int port, int timeoutMs = 2000);
  bool Connected() const { return socket_ != kNoSocket; }
  void Close();

  // Sends one command and returns its answer: "ok ..." or "err ...", or,
  // for list answers, "ok list\n" followed by each line of the list and a
  // line feed (the closing "." is dropped). A failure of the channel itself
  // answers "err channel: ...".
  std::string Call(const std::string& command, int timeoutMs = 5000);

  // An operator's touch on COMn (1..4): the probe comes in along the
  // normal (i, j, k), out of the material and normalised by armsim, to
  // (x, y, z), stops there and presses FRONT. Returns armsim's answer; on "ok", *pressMs (when given)
  // is the press's start in ms on armsim's clock (that of `time` and of
  // the command log).
  std::string Touch(int port, double x, double y, double z, double i, double j, double k,
                    const TouchMotion& motion = TouchMotion(), double* pressMs = nullptr);

 private:
  static constexpr long long kNoSocket = -1;
  bool ReadLine(std::string* line, int timeoutMs);

  long long socket_ = kNoSocket;
  std::string pending_;
};

// Reads the control port that armsim wrote to its --control-file; 0 when the
// file is missing or holds no port.
int ReadControlFile(const std::string& path);

}  // namespace simctl
