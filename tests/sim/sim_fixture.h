// Test rig for armsim: an in-process simulator on its own thread, driven as
// the driver and the Win32 tests drive it, through real pseudo-terminals
// (PtyClient plays the driver's side) and the control channel (simctl).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "sim/simctl.h"
#include "sim/simulator.h"

namespace armsimtest {

// The driver's end of a port: the slave opened raw, as a serial port is.
class PtyClient {
 public:
  ~PtyClient();
  bool Open(const std::string& path);
  void Close();
  int fd() const { return fd_; }
  // Sets the pseudo-terminal's baud rate and writes the rig's record of the
  // whole request, as the rig's shim does for the driver.
  void SetLine(const std::string& lineDir, long baud, char parity, int dataBits);
  void Write(const std::string& bytes);
  // Reads until count bytes have arrived or timeoutMs has passed.
  std::string Read(std::size_t count, int timeoutMs);
  // Reads until nothing arrives for quietMs (or maxMs have passed).
  std::string ReadUntilQuiet(int quietMs, int maxMs = 3000);
  // Sends a command and reads its answer: count bytes, and whatever follows
  // them without a pause, so that an answer too long shows.
  std::string Exchange(const std::string& command, std::size_t count, int timeoutMs = 1000);
  void Drain();

 private:
  int fd_ = -1;
  std::string path_;
};

class SimFixture : public ::testing::Test {
 public:
  // A control command that must succeed; returns its answer.
  std::string Ctl(const std::string& command);
  // One key of "get COMn", e.g. Value(1, "line") -> "9600 n".
  std::string Value(int port, const std::string& key);
  // Makes COMn a controller and opens the driver's side at 9600 n 8 1.
  void AttachController(int port, PtyClient* client);
  std::string PortPath(int port) const;

 protected:
  void SetUp() override;
  void TearDown() override;

  std::string dir_, portDir_, lineDir_;
  std::unique_ptr<armsim::Simulator> sim_;
  std::thread loop_;
  simctl::Client ctl_;
  PtyClient com1_;
};

// The driver's reading of an _I answer.
bool ParseLinkReply(const std::string& reply, long* baud, char* parity, int* dataBits,
                    int* stopBits);

}  // namespace armsimtest
