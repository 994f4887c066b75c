// Helpers of the armsim tests: the pseudo-terminal client and the fixture
// that runs a simulator per test in its own temporary folder.
#include "tests/sim/sim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace armsimtest {
namespace {

// Runs a simulator on its own thread for each test and reaches it in two ways: through a port's
// pseudo-terminal with PtyClient, and through the control channel with Ctl and Value. SetUp starts
// the simulator before its loop gets a thread and connects only after that; TearDown closes the
// clients, stops the loop, joins the thread and then destroys the simulator. Exchange is the usual
// round trip on a port and builds on Drain, Write, Read and ReadUntilQuiet.
speed_t SpeedOf(long baud) {
  switch (baud) {
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

// A steady clock, so a change of the system time neither shortens nor stretches a timeout.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PtyClient::~PtyClient() { Close(); }

bool PtyClient::Open(const std::string& path) {
  Close();
  // O_NOCTTY keeps the port from becoming the test's controlling terminal. With O_NONBLOCK the
  // waiting is left to poll, which has a time limit.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return false;
  termios tio;
  tcgetattr(fd_, &tio);
  // Raw mode turns off echo, line buffering and CR/LF translation, which would change the bytes of
  // a reply.
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tcsetattr(fd_, TCSANOW, &tio);
  tcflush(fd_, TCIOFLUSH);
  path_ = path;
  return true;
}

void PtyClient::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close harmless; Open, TearDown and the destructor all call it.
  fd_ = -1;
}

void PtyClient::SetLine(const std::string& lineDir, long baud, char parity, int dataBits) {
  termios tio;
  tcgetattr(fd_, &tio);
  cfsetispeed(&tio, SpeedOf(baud));
  cfsetospeed(&tio, SpeedOf(baud));
  tcsetattr(fd_, TCSANOW, &tio);
  std::string target = std::filesystem::read_symlink(path_).string();
  // The record is named after the link's target: /dev/pts/5 gives "pts5" in lineDir.
  std::string record = lineDir + "/pts" + target.substr(target.rfind('/') + 1);
  std::string temp = record + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "w");
  std::fprintf(file, "%ld %d %c 1\n", baud, dataBits, parity);
  std::fclose(file);
  // Renaming within one folder replaces the record in a single step, so a reader finds the old one
  // or the new one whole, never a half-written line.
  std::rename(temp.c_str(), record.c_str());
}

void PtyClient::Write(const std::string& bytes) {
  ssize_t n = write(fd_, bytes.data(), bytes.size());
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

std::string PtyClient::Read(std::size_t count, int timeoutMs) {
  std::string data;
  // The end is fixed once, so bytes that trickle in cannot prolong the wait.
  long long end = NowMs() + timeoutMs;
  while (data.size() < count) {
    long long left = end - NowMs();
    if (left <= 0) break;
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    // A read takes what is there, up to the buffer's size, so the result may be longer than count.
    if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

std::string PtyClient::ReadUntilQuiet(int quietMs, int maxMs) {
  std::string data;
  long long end = NowMs() + maxMs;
  while (NowMs() < end) {
    pollfd fd{fd_, POLLIN, 0};
    // The quiet time starts anew after each arrival; the outer limit ends a stream that never
    // pauses.
    if (poll(&fd, 1, quietMs) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void PtyClient::Drain() {
  tcflush(fd_, TCIFLUSH);
  // The flush drops only what has already arrived; this takes the bytes still on their way, so
  // they are not mistaken for the next answer.
  ReadUntilQuiet(5, 50);
}

std::string PtyClient::Exchange(const std::string& command, std::size_t count, int timeoutMs) {
  Drain();
  Write(command);
  std::string reply = Read(count, timeoutMs);
  // A short reply has already used up its timeout and a longer one already shows the excess, so
  // only an exact count needs this further look.
  if (reply.size() == count) reply += ReadUntilQuiet(20, 200);
  return reply;
}

void SimFixture::SetUp() {
  char pattern[] = "/tmp/armsim-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  portDir_ = dir_ + "/ports";
  lineDir_ = dir_ + "/lines";
  std::filesystem::create_directories(portDir_);
  std::filesystem::create_directories(lineDir_);
  armsim::Options options;
  options.portDir = portDir_;
  options.lineDir = lineDir_;
  // Port 0 lets the system pick a free one, so tests running side by side do not collide.
  options.controlPort = 0;
  options.controlFile = dir_ + "/control";
  sim_ = std::make_unique<armsim::Simulator>(options);
  std::string error;
  ASSERT_TRUE(sim_->Start(&error)) << error;
  loop_ = std::thread([this] { sim_->Run(); });
  // No polling is needed here, unlike for a separate process: the control file must be in place
  // once Start has returned.
  ASSERT_EQ(simctl::ReadControlFile(dir_ + "/control"), sim_->ControlPort());
  ASSERT_TRUE(ctl_.Connect(sim_->ControlPort()));
}

void SimFixture::TearDown() {
  com1_.Close();
  ctl_.Close();
  if (sim_) sim_->Stop();
  // The thread uses sim_, so it has to end before the reset; destroying a thread that is still
  // joinable would also end the whole program.
  if (loop_.joinable()) loop_.join();
  sim_.reset();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string SimFixture::Ctl(const std::string& command) {
  std::string answer = ctl_.Call(command);
  EXPECT_EQ(answer.compare(0, 2, "ok"), 0) << command << " -> " << answer;
  return answer;
}

std::string SimFixture::Value(int port, const std::string& key) {
  std::istringstream lines(Ctl("get COM" + std::to_string(port)));
  std::string line;
  // The blank is part of the comparison, so a key does not match a longer one that begins with it.
  // A key that is not there gives an empty string.
  while (std::getline(lines, line))
    if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
  return std::string();
}

std::string SimFixture::PortPath(int port) const {
  return portDir_ + "/COM" + std::to_string(port);
}

void SimFixture::AttachController(int port, PtyClient* client) {
  Ctl("role COM" + std::to_string(port) + " controller");
  ASSERT_TRUE(client->Open(PortPath(port)));
}

bool ParseLinkReply(const std::string& reply, long* baud, char* parity, int* dataBits,
                    int* stopBits) {
  char buffer[33] = {0};
  // At most 32 characters go into the 33 zeroed bytes, so the text stays terminated; a reply cut
  // short gives fewer than four fields and returns false.
  reply.copy(buffer, 32);
  return std::sscanf(buffer, "%ld %c %d %d", baud, parity, dataBits, stopBits) == 4;
}

}  // namespace armsimtest
