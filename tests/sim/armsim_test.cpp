// armsim end to end: a plain termios client on the published ports plays the
// driver, the control channel sets the scene; every reply is checked for its
// length and for the state it must carry.
#include <poll.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <sstream>
#include <thread>

#include "protocol/parse.h"
#include "sim/serial_sample.h"
#include "tests/sim/sim_fixture.h"

namespace armsimtest {
namespace {

using std::chrono::milliseconds;
using std::this_thread::sleep_for;

// Plays both ends of a simulated controller: commands go in over a pseudo-terminal as a serial
// driver would send them, and a text control channel sets the state beforehand and reads it back
// afterwards. Most tests attach a controller to port 1, prepare it with Ctl, talk through com1_
// and compare replies, Value answers or the log. Many depend on time, so their waits are chosen to
// fall clearly inside or outside a delay that the test has set itself. The class adds nothing to
// the fixture but the suite's name and the type that the reply checks receive.
class Armsim : public SimFixture {};

// A port holding nothing has a path that cannot be opened (a missing path
// would let Wine fall back to the machine's own serial device).
bool PathExists(const std::string& path) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
  // O_NONBLOCK keeps open from waiting for a carrier.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// One row of the reply table: the setup commands run in order, the command is sent, and check sees
// the reply once its length is known to be right. check also gets the fixture, so a row can read
// back state that the command itself changed, as the volume and sphere rows do.
struct ReplyCase {
  const char* name;
  std::vector<std::string> setup;  // control commands, COM1 implied
  std::string command;
  std::size_t length;
  std::function<void(const std::string& reply, Armsim* test)> check;
};

TEST_F(Armsim, EveryReplyHasItsLengthAndCarriesTheStateThatWasSet) {
  AttachController(1, &com1_);
  const ReplyCase cases[] = {
      {"_I", {"set COM1 line 9600 n"}, "_I", 14,
       [](const std::string& r, Armsim*) {
         long baud;
         char parity;
         int data, stop;
         ASSERT_TRUE(ParseLinkReply(r, &baud, &parity, &data, &stop));
         EXPECT_EQ(baud, 9600);
         EXPECT_EQ(parity, 'n');
         EXPECT_EQ(data, 8);
         EXPECT_EQ(stop, 1);
       }},
      {"_F",
       {"set COM1 point 1.5 2.5 3.5 10 20 30", "set COM1 temperature 21.25",
        "set COM1 buttons 3", "set COM1 fault sample 3"},
       "_F", 96,
       [](const std::string& r, Armsim*) {
         unsigned status;
         double v[8];
         // Nine conversions are the status and eight numbers: the six of the point, one left
         // unchecked in v[6], and the temperature in v[7].
         ASSERT_EQ(std::sscanf(r.c_str(), "%u %lf %lf %lf %lf %lf %lf %lf %lf", &status, &v[0],
                               &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]),
                   9);
         // The status holds the fault above the two button bits: fault 3 gives 3 << 2 = 0x0C, and
         // buttons 3 fill the low bits, 15 together. The failing _W row follows the same pattern,
         // where fault 17 gives 17 << 2 = 68 and the reply starts with 00068.
         EXPECT_EQ(status, 0x0Cu | 3u);
         EXPECT_DOUBLE_EQ(v[0], 1.5);
         EXPECT_DOUBLE_EQ(v[5], 30.0);
         EXPECT_DOUBLE_EQ(v[7], 21.25);
       }},
      {"_G",
       {"set COM1 identity U08-05-03-01234", "set COM1 caldate 2023-01-02",
        "set COM1 version 102", "set COM1 aux 1", "set COM1 endstop 0", "set COM1 beeps 1",
        "set COM1 probe 1 1.25 2.5 -3.75", "set COM1 current 1", "set COM1 calerror 0.0042 1",
        "set COM1 scale 25.4", "set COM1 status info 12"},
       "_G", 294,
       [](const std::string& r, Armsim*) {
         unsigned status;
         float version, scale, discard, p[12], calError;
         char identity[64], date[64];
         int flags, current;
         // Fields read with %* are skipped and not counted, so 21 is the number of stored values:
         // seven up to discard, twelve in p, then current and calError.
         ASSERT_EQ(std::sscanf(r.c_str(),
                               "%u %*s %*s %*s %*s %*s %f %*s %*s %s %*s %*s %s %d %f %f %f %f %f "
                               "%f %f %f %f %f %f %f %f %f %d %f",
                               &status, &version, identity, date, &flags, &scale, &discard, &p[0],
                               &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9],
                               &p[10], &p[11], &current, &calError),
                   21);
         EXPECT_EQ(status, 12u);
         // With 1.02 in the reply, 1.02 * 99.9 is about 101.9 and ceil gives 102. A factor of 100
         // could land a hair above 102 after float rounding and come out as 103.
         EXPECT_EQ(static_cast<int>(std::ceil(version * 99.9)), 102);
         EXPECT_STREQ(identity, "U08-05-03-01234");
         EXPECT_STREQ(date, "2023-01-02");
         EXPECT_EQ(flags, 40960);
         EXPECT_FLOAT_EQ(scale, 25.4f);
         // p holds three numbers per probe, so probe 1 starts at p[3] and its third number is
         // p[5].
         EXPECT_FLOAT_EQ(p[5], -3.75f);
         EXPECT_EQ(current, 1);
         EXPECT_FLOAT_EQ(calError, 0.0042f);
       }},
      {"_G STATS", {"set COM1 status stats 5", "set COM1 counters 1 2 3 4 5 6 7 0x1f4 0xffffffff"},
       "_G STATS", 88,
       [](const std::string& r, Armsim*) {
         int status;
         unsigned long c[9];
         ASSERT_EQ(std::sscanf(r.c_str(), "%d %lx %lx %lx %lx %lx %lx %lx %lx %lx", &status, &c[0],
                               &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8]),
                   10);
         EXPECT_EQ(status, 5);
         // The counters 1 to 7 look the same in decimal and in hex, so it is the last two that
         // prove the base: 0x1f4 is 500, and 0xffffffff is the largest 32-bit value.
         EXPECT_EQ(c[7], 0x1F4u);
         EXPECT_EQ(c[8], 0xFFFFFFFFu);
       }},
      {"_Y1", {"set COM1 errors clear", "set COM1 errors add E03 transducer #3 out of range"},
       "_Y1", 64,
       [](const std::string& r, Armsim*) {
         // The message is exactly 30 characters long; what fills the rest of the 64 bytes is not
         // checked.
         EXPECT_EQ(r.substr(0, 30), "E03 transducer #3 out of range");
       }},
      {"_dVOLUME", {}, "_dVOLUME 10", 6,
       [](const std::string& r, Armsim* t) {
         EXPECT_EQ(r, "V+10\r\n");
         EXPECT_EQ(t->Value(1, "volume"), "10");
       }},
      {"_dSOUND", {}, "_dSOUND 300 250", 6,
       [](const std::string& r, Armsim* t) {
         EXPECT_EQ(r, "S OK\r\n");
         EXPECT_EQ(t->Value(1, "tone"), "300 250");
       }},
      {"_O six", {"set COM1 axes 6", "set COM1 marker U"}, "_O", 129,
       [](const std::string& r, Armsim*) {
         EXPECT_EQ(r[0], 'U');
         // The first newline tells the two forms of this reply apart. In 129 bytes it can stand at
         // index 128 at the latest, while the 140 bytes of the seven-axis row must have it beyond
         // 130. A reply without one gives npos and fails here.
         EXPECT_LE(r.find('\n'), 130u);
         EXPECT_EQ(r.back(), '\n');
       }},
      {"_O seven", {"set COM1 axes 7", "set COM1 angles 1 2 3 4 5 6 7.5"}, "_O", 140,
       [](const std::string& r, Armsim*) {
         EXPECT_GT(r.find('\n'), 130u);
         float v[11];
         char marker;
         int bits;
         ASSERT_EQ(std::sscanf(r.c_str(), "%c %d %f %f %f %f %f %f %f %f %f %f %f", &marker, &bits,
                               &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                               &v[9], &v[10]),
                   13);
         EXPECT_FLOAT_EQ(v[9], 7.5f);
       }},
      {"_B", {"set COM1 current 0", "set COM1 calibration 0 0.0012 1 2 3", "set COM1 caldelay 0"},
       "_B00.6250", 43,
       [](const std::string& r, Armsim* t) {
         float e, x, y, z;
         // The skipped %*d is not counted, which leaves the error and the three coordinates.
         // Because the row selects probe 0 first, the same coordinates must then be found under
         // probe 0, and the 00.6250 in the command under sphere.
         ASSERT_EQ(std::sscanf(r.c_str(), "%*d  %f  %f  %f  %f", &e, &x, &y, &z), 4);
         EXPECT_FLOAT_EQ(e, 0.0012f);
         EXPECT_FLOAT_EQ(z, 3.0f);
         EXPECT_EQ(t->Value(1, "probe 0"), "1 2 3");
         EXPECT_EQ(t->Value(1, "sphere"), "0.625");
       }},
      {"_W failing", {"set COM1 fault cal 17", "set COM1 caldelay 0"}, "_W", 43,
       [](const std::string& r, Armsim*) { EXPECT_EQ(r.substr(0, 5), "00068"); }},
      {"free text", {"set COM1 answer OK\\r\\n"}, "hello", 4,
       [](const std::string& r, Armsim*) { EXPECT_EQ(r, "OK\r\n"); }},
  };
  // Nothing is reset between rows, so a row has to set what it depends on: the _B row puts current
  // back to 0 after the _G row made it 1.
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& setup : c.setup) Ctl(setup);
    std::string reply = com1_.Exchange(c.command, c.length, 1500);
    // The checks index into the reply and cut it, so a wrong length ends the whole test here. An
    // ASSERT that fails inside a check leaves just that lambda, and the loop goes on with the next
    // row.
    ASSERT_EQ(reply.size(), c.length) << reply;
    c.check(reply, this);
  }
}

TEST_F(Armsim, CommandsWithoutReplyChangeTheController) {
  AttachController(1, &com1_);
  // Five commands in one write with no separator, so the controller has to find the end of each by
  // itself. The numbers read back without their padding: +06.00000 as 6, and 0600 0440 as 600 440.
  com1_.Write("_H2_L1_J+06.00000_S1 1 0600 0440_D1");
  EXPECT_EQ(com1_.ReadUntilQuiet(100), "");
  EXPECT_EQ(Value(1, "current"), "2");
  EXPECT_EQ(Value(1, "aux"), "1");
  EXPECT_EQ(Value(1, "length"), "6");
  EXPECT_EQ(Value(1, "endstop"), "0");
  EXPECT_EQ(Value(1, "beeps"), "0");
  EXPECT_EQ(Value(1, "tones"), "600 440");
  EXPECT_EQ(Value(1, "dmode"), "1");
  // Unknown text gets no answer by default.
  EXPECT_EQ(com1_.Exchange("_X99", 1, 150), "");
}

// Tries each pairing of controller and driver settings. With n bauds and two parities that makes
// (2n)² exchanges, which is why a pair that should fail waits 60 ms and not 1000.
TEST_F(Armsim, OnlyTheMatchingLineSettingGetsAReadableLinkAnswer) {
  AttachController(1, &com1_);
  const char parities[] = {'n', 'e'};
  for (long controllerBaud : armsim::kControllerBauds) {
    for (char controllerParity : parities) {
      Ctl("set COM1 line " + std::to_string(controllerBaud) + " " + controllerParity);
      for (long baud : armsim::kControllerBauds) {
        for (char parity : parities) {
          // Even parity goes with 7 data bits and no parity with 8, so a byte takes ten bits on
          // the line either way, start and stop bit included.
          int dataBits = parity == 'e' ? 7 : 8;
          com1_.SetLine(lineDir_, baud, parity, dataBits);
          bool same = baud == controllerBaud && parity == controllerParity;
          std::string reply = com1_.Exchange("_I", 14, same ? 1000 : 60);
          long b = 0;
          char p = 0;
          int d = 0, s = 0;
          // A mismatched line may still deliver some bytes, so an empty reply is not demanded. The
          // reply counts as readable when it parses and names the very settings the driver is
          // using.
          bool readable = ParseLinkReply(reply, &b, &p, &d, &s) && b == baud && p == parity &&
                          d == dataBits && s == 1;
          EXPECT_EQ(readable, same) << "driver " << baud << parity << " controller "
                                    << controllerBaud << controllerParity;
        }
      }
    }
  }
}

TEST_F(Armsim, LinkCommandSwitchesAfterThePause) {
  AttachController(1, &com1_);
  Ctl("set COM1 switchdelay 300");
  com1_.Write("_A038400 e 7 1");
  // Sent within the 300 ms pause, so the controller must still answer at the old line and name the
  // old settings.
  EXPECT_EQ(com1_.Exchange("_I", 14, 1000).substr(0, 10), "9600 n 8 1");
  // Together with the exchange before it, this puts the next query safely past the 300 ms, counted
  // from the _A.
  sleep_for(milliseconds(400));
  EXPECT_EQ(com1_.Exchange("_I", 14, 100), "");  // the old settings no longer match
  com1_.SetLine(lineDir_, 38400, 'e', 7);
  EXPECT_EQ(com1_.Exchange("_I", 14, 1000), "38400 e 7 1 \r\n");
}

// A controller that does not follow `_A`: it keeps its line, or it hangs and
// answers nothing at any line until the channel lets it go.
TEST_F(Armsim, LinkCommandCanBeIgnoredOrHangTheController) {
  AttachController(1, &com1_);
  Ctl("set COM1 switchdelay 0");
  EXPECT_EQ(Value(1, "switching"), "on");
  Ctl("set COM1 switching off");
  EXPECT_EQ(Value(1, "switching"), "off");
  com1_.Write("_A038400 e 7 1");
  // With no switch delay, a switch made in spite of the setting would have happened by now and
  // would spoil the query that follows.
  sleep_for(milliseconds(50));
  EXPECT_EQ(com1_.Exchange("_I", 14, 1000).substr(0, 10), "9600 n 8 1");
  EXPECT_EQ(Value(1, "line"), "9600 n");

  Ctl("set COM1 switching hang");
  com1_.Write("_A038400 e 7 1");
  sleep_for(milliseconds(50));
  // The hang shows as the same quiet state that the silent command controls, so silent off is what
  // ends it. Until then the new line and the old one must both stay unanswered.
  EXPECT_EQ(Value(1, "quiet"), "1");
  EXPECT_EQ(com1_.Exchange("_I", 14, 200), "");
  com1_.SetLine(lineDir_, 38400, 'e', 7);
  EXPECT_EQ(com1_.Exchange("_I", 14, 200), "");
  // The hung controller never took the new line, so the client has to be back at 9600 before it is
  // released, or the answer would be lost.
  com1_.SetLine(lineDir_, 9600, 'n', 8);
  Ctl("silent COM1 off");
  EXPECT_EQ(com1_.Exchange("_I", 14, 1000).substr(0, 10), "9600 n 8 1");
  EXPECT_EQ(ctl_.Call("set COM1 switching sometimes").substr(0, 3), "err");
}

TEST_F(Armsim, ResetGoesQuietAndComesBackAtPowerUp) {
  AttachController(1, &com1_);
  Ctl("set COM1 resetquiet 800");
  Ctl("set COM1 switchdelay 0");
  // Selects probe 3 and changes the line, so that the reset below has two things to undo:
  // afterwards current must read 0 and the line must be 9600 again.
  com1_.Write("_H3_A019200 n 8 1");
  sleep_for(milliseconds(50));
  com1_.SetLine(lineDir_, 19200, 'n', 8);
  ASSERT_EQ(com1_.Exchange("_I", 14, 1000).substr(0, 11), "19200 n 8 1");
  com1_.Write("_M");
  EXPECT_EQ(com1_.Exchange("_I", 14, 100), "");
  EXPECT_EQ(Value(1, "quiet"), "1");
  // Longer than the 800 ms of quiet. The next silence at 19200 therefore comes from the line
  // having gone back, not from the reset still running.
  sleep_for(milliseconds(850));
  EXPECT_EQ(com1_.Exchange("_I", 14, 100), "");  // back at 9600
  com1_.SetLine(lineDir_, 9600, 'n', 8);
  EXPECT_EQ(com1_.Exchange("_I", 14, 1000).substr(0, 10), "9600 n 8 1");
  EXPECT_EQ(Value(1, "current"), "0");
}

TEST_F(Armsim, PortsCanBeUnpluggedAndReplugged) {
  AttachController(1, &com1_);
  Ctl("role COM2 silent");
  EXPECT_TRUE(PathExists(PortPath(2)));
  EXPECT_FALSE(PathExists(PortPath(3)));
  Ctl("unplug COM1");
  EXPECT_FALSE(PathExists(PortPath(1)));
  // The client still holds its descriptor when the port goes away. poll reports POLLHUP and
  // POLLERR without being asked for them, so requesting POLLIN is enough to notice the loss.
  pollfd fd{com1_.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&fd, 1, 500), 1);
  EXPECT_TRUE(fd.revents & (POLLHUP | POLLERR));
  Ctl("replug COM1");
  // The old descriptor stays hung up after a replug, so the client must open the path again.
  ASSERT_TRUE(com1_.Open(PortPath(1)));
  EXPECT_EQ(com1_.Exchange("_I", 14).size(), 14u);
  std::string ports = Ctl("ports");
  EXPECT_NE(ports.find("COM1 controller plugged /dev/pts/"), std::string::npos) << ports;
  EXPECT_NE(ports.find("COM2 silent plugged"), std::string::npos) << ports;
  EXPECT_NE(ports.find("COM3 none unplugged -"), std::string::npos) << ports;
  // An empty port: both refused alike, and it stays a link to the folder.
  EXPECT_EQ(ctl_.Call("unplug COM3"), "err unplug: the port holds nothing");
  EXPECT_EQ(ctl_.Call("replug COM3"), "err replug: the port holds nothing");
  char target[16] = "";
  // readlink writes no terminator; the zeroed buffer and the size reduced by one supply it. The
  // result 1 is the length of the single dot. A directory can't be opened with O_RDWR, which is
  // why PathExists reports such a port as missing.
  EXPECT_EQ(readlink(PortPath(3).c_str(), target, sizeof target - 1), 1);
  EXPECT_STREQ(target, ".");
  Ctl("role COM2 none");
  EXPECT_FALSE(PathExists(PortPath(2)));
}

TEST_F(Armsim, ASilentDeviceReadsButNeverAnswers) {
  Ctl("role COM3 silent");
  PtyClient com3;
  ASSERT_TRUE(com3.Open(PortPath(3)));
  EXPECT_EQ(com3.Exchange("_I", 14, 150), "");
  // The command does arrive, and the log marks it ignored, which tells a silent device from a port
  // that holds nothing.
  std::string log = Ctl("log COM3");
  EXPECT_NE(log.find("COM3 9600 n 8 1 ignored LinkQuery _I"), std::string::npos) << log;
}

TEST_F(Armsim, OneShotFaultsShapeOnlyTheNextReply) {
  AttachController(1, &com1_);
  const std::string normal = com1_.Exchange("_I", 14);
  ASSERT_EQ(normal.size(), 14u);
  // Each fault is judged against the normal reply taken beforehand. The exchange after it must be
  // normal again, which proves that the fault was used up by one reply.
  struct Case {
    const char* fault;
    std::function<bool(const std::string&)> holds;
  } cases[] = {
      {"partial 5", [&](const std::string& r) { return r == normal.substr(0, 5); }},
      {"garbled", [&](const std::string& r) { return r.size() == 14 && r != normal; }},
      {"oversized 10", [&](const std::string& r) { return r.size() == 24 && r.compare(0, 14, normal) == 0; }},
      {"stray xx", [&](const std::string& r) { return r == "xx" + normal; }},
      {"chunks 3 20", [&](const std::string& r) { return r == normal; }},
  };
  for (const Case& c : cases) {
    Ctl(std::string("next COM1 ") + c.fault);
    com1_.Drain();
    com1_.Write("_I");
    // Reads until the line falls quiet and not for a fixed 14 bytes, since the faults give between
    // 5 and 24. The 100 ms also outlast the 20 ms gaps of the chunks case, so its pieces are
    // joined.
    std::string reply = com1_.ReadUntilQuiet(100);
    EXPECT_TRUE(c.holds(reply)) << c.fault << ": " << reply;
    EXPECT_EQ(com1_.Exchange("_I", 14), normal) << "after " << c.fault;
  }
}

TEST_F(Armsim, ChunkedReplyArrivesInPiecesWithGaps) {
  AttachController(1, &com1_);
  Ctl("next COM1 chunks 2 300");
  com1_.Drain();
  com1_.Write("_G");
  // The quiet time of 150 ms is shorter than the 300 ms gap, so this read ends after the first of
  // the two pieces, 294 / 2 = 147 bytes.
  std::string first = com1_.ReadUntilQuiet(150);
  EXPECT_EQ(first.size(), 147u);
  EXPECT_EQ(first.size() + com1_.Read(294, 1000).size(), 294u);
}

TEST_F(Armsim, GoesSilentAndComesBack) {
  AttachController(1, &com1_);
  Ctl("silent COM1 on");
  EXPECT_EQ(com1_.Exchange("_I", 14, 150), "");
  Ctl("silent COM1 off");
  EXPECT_EQ(com1_.Exchange("_I", 14).size(), 14u);
  // A number in place of on or off is a duration in ms. The failed exchange takes 100 of it and
  // the sleep another 300, so the silence is over before the last query.
  Ctl("silent COM1 300");
  EXPECT_EQ(com1_.Exchange("_I", 14, 100), "");
  sleep_for(milliseconds(300));
  EXPECT_EQ(com1_.Exchange("_I", 14).size(), 14u);
}

TEST_F(Armsim, LogRecordsEveryCommandWithTimeAndLine) {
  AttachController(1, &com1_);
  com1_.Exchange("_I", 14);
  com1_.Exchange("_F", 96);
  com1_.SetLine(lineDir_, 19200, 'e', 7);
  com1_.Exchange("_I", 14, 100);
  std::istringstream log(Ctl("log COM1"));
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "ok list");
  std::vector<std::string> entries;
  double previous = 0;
  while (std::getline(log, line)) {
    double at = 0;
    char rest[256] = {0};
    // The width of 255 leaves room for the terminator in rest. The time goes to at, and rest
    // begins with the port's name.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %255[^\n]", &at, rest), 2) << line;
    EXPECT_GE(at, previous);
    previous = at;
    entries.push_back(rest);
  }
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], "COM1 9600 n 8 1 handled LinkQuery _I");
  EXPECT_EQ(entries[1], "COM1 9600 n 8 1 handled Sample _F");
  // The entry carries the line the client was using, 19200 e, although the controller is still at
  // 9600 n. How the command came through on the wrong line is left open, so just the prefix is
  // compared.
  EXPECT_EQ(entries[2].substr(0, 17), "COM1 19200 e 7 1 ");
  Ctl("log clear");
  EXPECT_EQ(Ctl("log"), "ok list\n");
}

TEST_F(Armsim, PacingHoldsTheLineRate) {
  AttachController(1, &com1_);
  Ctl("set COM1 pacing on");
  com1_.Drain();
  // Never faster than the line: a busy machine only makes it later, so the
  // bounds are lower ones (the time from the first byte to the last covers
  // the 293 after it, however late this thread saw the first).
  com1_.Write("_G");
  std::string first = com1_.Read(1, 1000);
  ASSERT_GE(first.size(), 1u);
  auto start = std::chrono::steady_clock::now();
  std::string rest = com1_.Read(294 - first.size(), 5000);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(first.size() + rest.size(), 294u);
  // Ten bits per byte at 9600 baud take 10000 / 9600 = 1.04 ms. For 293 bytes that is about 305
  // ms, and the bound asks for nine tenths of it, some 275 ms.
  EXPECT_GE(ms, 0.9 * (294 - first.size()) * 10000.0 / 9600);

  // Received bytes count as arrived when their stop bit would have.
  Ctl("log clear");
  double sent = std::atof(Ctl("time").c_str() + 3);
  com1_.Write(std::string(200, 'x'));
  com1_.ReadUntilQuiet(400);
  // Skipping the 8 characters of "ok list" and its newline puts atof at the first entry's time,
  // just as 3 skips "ok " in the time answer. The 200 bytes need about 208 ms on the line, so
  // their arrival must be logged at least 177 ms after the time taken before the write.
  double arrived = std::atof(Ctl("log COM1").c_str() + 8);
  EXPECT_GE(arrived - sent, 0.85 * 200 * 10000.0 / 9600);
}

TEST_F(Armsim, OneShotFaultsCanWaitForAReplyOfTheirLength) {
  AttachController(1, &com1_);
  EXPECT_EQ(Ctl("next COM1 when 14"), "ok");
  // The condition and the fault are two commands: the first names the reply length to wait for,
  // the second the fault that is held back until then.
  EXPECT_EQ(Ctl("next COM1 partial 5"), "ok");
  EXPECT_EQ(com1_.Exchange("_F", 96, 1000).size(), 96u) << "a reply of another length passes";
  EXPECT_EQ(com1_.Exchange("_I", 14, 300).size(), 5u) << "the one of 14 bytes is cut";
  EXPECT_EQ(com1_.Exchange("_I", 14, 1000).size(), 14u) << "once";
}

TEST_F(Armsim, LatencyDelaysTheAnswer) {
  AttachController(1, &com1_);
  Ctl("set COM1 latency 300");
  com1_.Drain();
  com1_.Write("_I");
  // Ends well inside the 300 ms latency, so not one byte may have come; the second read must then
  // get the whole reply.
  EXPECT_EQ(com1_.Read(14, 100), "");
  EXPECT_EQ(com1_.Read(14, 1000).size(), 14u);
}

TEST_F(Armsim, BadControlInputGetsAnErrorAndChangesNothing) {
  AttachController(1, &com1_);
  // Gives the temperature a known value first, so that the refused ramp and list commands further
  // down can be shown to have left it alone.
  EXPECT_EQ(Ctl("set COM1 temperature 25"), "ok");
  for (const char* bad : {"frobnicate", "set COM9 version 1", "set COM1 version lots",
                          "set COM1 line 1234 n", "set COM1 identity has blank",
                          "set COM1 identity ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                          "set COM1 nosuchkey 1", "role COM1 toaster", "next COM1 partial",
                          "next COM1 when 0", "press COM1 middle 10", "set COM1 errors add bad\\q",
                          // Values are whole decimal numbers.
                          "set COM1 line 9600x n", "set COM1 latency 12x", "set COM1 buttons 0x1",
                          "set COM1 scale inf", "set COM1 version 4e2", "silent COM1 5ms",
                          "set COM1 counters 1 2 3 4 5 6 7 8 0x100000000", "set COM1 chaos 12x",
                          "set COM1 temperature ramp 30 x", "set COM1 temperature list 100 1 x"}) {
    std::string answer = ctl_.Call(bad);
    EXPECT_EQ(answer.compare(0, 4, "err "), 0) << bad << " -> " << answer;
  }
  // These are the values that refused commands tried to change. The version is not set in this
  // test, so 461 is what the controller starts with.
  EXPECT_EQ(Value(1, "version"), "461");
  EXPECT_EQ(Value(1, "line"), "9600 n");
  EXPECT_EQ(Value(1, "chaos"), "off");
  EXPECT_EQ(Value(1, "temperature"), "25");
  // A client that leaves in the middle of a line does no harm.
  {
    simctl::Client other;
    ASSERT_TRUE(other.Connect(sim_->ControlPort()));
    other.Close();
  }
  EXPECT_EQ(ctl_.Call("ping"), "ok armsim");
  EXPECT_EQ(com1_.Exchange("_I", 14).size(), 14u);
}

TEST_F(Armsim, ADriverLeavingMidCommandOrSendingGarbageHarmsNoPort) {
  AttachController(1, &com1_);
  PtyClient com2;
  AttachController(2, &com2);
  // The command breaks off in the middle and the client leaves. The _I sent after reopening must
  // be taken as a new command and not as the rest of this one.
  com1_.Write("_A00");
  com1_.Close();
  com2.SetLine(lineDir_, 115200, 'e', 7);
  // Sent at 115200 e to a controller at 9600 n, so even the real commands at its end arrive on the
  // wrong line. Port 2 must answer normally once the line is right again.
  com2.Write(std::string(300, '\xff') + "_I_G_F");
  // The garbage must be heard at the wrong settings before they change.
  for (int i = 0; i < 200 && Ctl("log COM2") == "ok list\n"; ++i) sleep_for(milliseconds(10));
  sleep_for(milliseconds(50));
  ASSERT_TRUE(com1_.Open(PortPath(1)));
  EXPECT_EQ(com1_.Exchange("_I", 14).size(), 14u);
  com2.SetLine(lineDir_, 9600, 'n', 8);
  EXPECT_EQ(com2.Exchange("_I", 14).size(), 14u);
}

TEST_F(Armsim, ButtonsAndTemperatureFollowTime) {
  AttachController(1, &com1_);
  Ctl("press COM1 front 200");
  // The first number is the step in ms, the others are the values in turn: 20 at first, 25 after
  // 200 ms, and the last one stays. The sleep of 300 ms passes this step and the end of the 200 ms
  // press alike.
  Ctl("set COM1 temperature list 200 20 25");
  std::string now = com1_.Exchange("_F", 96);
  sleep_for(milliseconds(300));
  std::string later = com1_.Exchange("_F", 96);
  unsigned s1 = 0, s2 = 0;
  double t1 = 0, t2 = 0;
  std::sscanf(now.c_str(), "%u %*f %*f %*f %*f %*f %*f %*f %lf", &s1, &t1);
  std::sscanf(later.c_str(), "%u %*f %*f %*f %*f %*f %*f %*f %lf", &s2, &t2);
  EXPECT_EQ(s1, 2u);
  EXPECT_EQ(s2, 0u);
  EXPECT_DOUBLE_EQ(t1, 20.0);
  EXPECT_DOUBLE_EQ(t2, 25.0);
}

// An operator's touch as the driver sees it. Each sample is made between
// the `time` answer before its `_F` and the one after it, so it must show
// where the probe was at some moment of that window: on the line along the
// normal, coming in at the speed, then still at the point through the dwell,
// FRONT only from the press on.
TEST_F(Armsim, TouchComesInAlongTheNormalAndPressesAfterTheDwell) {
  AttachController(1, &com1_);
  Ctl("set COM1 point 0 0 0 11 22 33");
  // The touch below is given the direction 1, 2, 2, whose length is 3, so the unit normal is one
  // third, two thirds, two thirds. The simulator has to scale it to length 1 for the distances to
  // fit.
  const double at[3] = {100, 200, 300}, normal[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  simctl::TouchMotion motion;
  motion.distanceMm = 30;
  motion.speedMmPerS = 30;
  motion.dwellMs = 500;
  motion.holdMs = 400;
  double pressMs = 0;
  const std::string answer = ctl_.Touch(1, at[0], at[1], at[2], 1, 2, 2, motion, &pressMs);
  ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
  // motionstart is in microseconds and the rest in ms. From the start, 30 mm at 30 mm/s take 1000
  // ms, the press comes 500 ms after that and the release another 400 ms later.
  const double startMs = std::atof(Value(1, "motionstart").c_str()) / 1000;
  const double arriveMs = startMs + 1000, releaseMs = pressMs + motion.holdMs;
  EXPECT_NEAR(pressMs, arriveMs + motion.dwellMs, 0.001);
  // How far out along the normal the probe is at t.
  auto out = [&](double t) { return std::max(0.0, 30 - 30 * (t - startMs) / 1000); };
  auto now = [&] { return std::atof(Ctl("time").c_str() + 3); };

  constexpr double kTolerance = 0.001;  // the reply's four decimals
  double from = startMs, previous = 30;
  bool onTheWay = false, inTheDwell = false, pressed = false;
  while (from <= releaseMs) {
    com1_.Write("_F");
    const std::string reply = com1_.Read(96, 5000);
    // Taken after the whole reply has been read, so the sample can't be younger than this.
    const double to = now();
    cmm::SampleReply s;
    ASSERT_EQ(cmm::ParseSampleReply(reply.c_str(), &s), 9) << reply;
    const double d[3] = {s.X - at[0], s.Y - at[1], s.Z - at[2]};
    // Splits the offset from the touch point into the part along the normal, by the dot product,
    // and the length of what remains, which must be zero if the probe stays on the line.
    const double along = d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2];
    const double across = std::hypot(std::hypot(d[0] - along * normal[0], d[1] - along * normal[1]),
                                     d[2] - along * normal[2]);
    const bool front = s.Status & 2;
    std::ostringstream window;
    window << std::fixed << std::setprecision(3) << "sample between " << from << " and " << to
           << " ms: " << reply.substr(0, 94);
    SCOPED_TRACE(window.str());
    EXPECT_LT(across, kTolerance);
    // The distance never grows during the approach, so within the window it is greatest at from
    // and smallest at to. A slow machine widens the window and loosens the check, but doesn't make
    // it fail.
    EXPECT_GE(along, out(to) - kTolerance);
    EXPECT_LE(along, out(from) + kTolerance);
    EXPECT_LE(along, previous + kTolerance);
    EXPECT_EQ(s.Value4, 11);
    EXPECT_EQ(s.Value5, 22);
    EXPECT_EQ(s.Value6, 33);
    // Shown FRONT was down at some moment of the window; not shown, up at some.
    EXPECT_TRUE(front ? to >= pressMs && from < releaseMs : from < pressMs || to >= releaseMs);
    // These flags record that at least one sample fell into each phase. Without them, a run whose
    // samples all missed the approach or the dwell would pass.
    onTheWay = onTheWay || (along > kTolerance && along < 30 - kTolerance);
    inTheDwell = inTheDwell || (from >= arriveMs && to < pressMs);
    pressed = pressed || front;
    previous = along;
    // The next window begins where this one ended, so the samples cover the motion without a gap.
    from = to;
    if (HasFailure()) return;  // the first wrong sample says it; the rest would repeat it
  }
  EXPECT_TRUE(onTheWay);
  EXPECT_TRUE(inTheDwell);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(Value(1, "point"), "100 200 300 11 22 33");
  EXPECT_EQ(Value(1, "path"), "off");
}

// Refused touches change nothing; the defaults make a 20 mm approach at
// 50 mm/s and a 300 ms stop before the press.
TEST_F(Armsim, TouchRefusesBadArgumentsAndHasItsDefaults) {
  AttachController(1, &com1_);
  Ctl("set COM1 point 1 2 3 4 5 6");
  // The whole state is kept as text, so a refused touch that changed some setting not named here
  // would be noticed too.
  const std::string before = Ctl("get COM1");
  const struct {
    const char* command;
    const char* why;
  } refused[] = {
      {"touch COM1 1 2 3 0 0", "no K"},
      {"touch COM1 1 2 3 0 0 1 20 50 300 400 9", "a word too many"},
      {"touch COM5 1 2 3 0 0 1", "no such port"},
      {"touch COM1 1 2 3 0 0 0", "no direction"},
      {"touch COM1 1 2 3x 0 0 1", "not a number"},
      {"touch COM1 1 2 3 0x1 0 1", "hexadecimal"},
      {"touch COM1 1 2 inf 0 0 1", "not finite"},
      {"touch COM1 1 2 3 0 0 1 0", "no distance"},
      {"touch COM1 1 2 3 0 0 1 -20", "a distance into the material"},
      {"touch COM1 1 2 3 0 0 1 20 0", "no speed"},
      {"touch COM1 1 2 3 0 0 1 20 0.001", "an approach of 20000 s"},
      {"touch COM1 1 2 3 0 0 1 20 50 -1", "a dwell before the arrival"},
      {"touch COM1 1 2 3 0 0 1 20 50 2.5", "a dwell not in whole ms"},
      {"touch COM1 1 2 3 0 0 1 20 50 300 0", "no press"},
  };
  for (const auto& c : refused) {
    const std::string answer = ctl_.Call(c.command);
    EXPECT_EQ(answer.compare(0, 9, "err touch"), 0) << c.why << ": " << c.command << " -> " << answer;
  }
  EXPECT_EQ(Ctl("get COM1"), before);

  const double pressMs = std::atof(Ctl("touch COM1 1 2 3 0 0 1").c_str() + 3);
  // 20 mm at 50 mm/s take 400 ms, and with the stop of 300 ms the press falls 700 ms after the
  // start.
  EXPECT_NEAR(pressMs, std::atof(Value(1, "motionstart").c_str()) / 1000 + 400 + 300, 0.001);
}

}  // namespace
}  // namespace armsimtest

namespace armsimtest {
namespace {

// The misbehaving controller: a second of calm, samples whose fields all
// name one serial, then disturbances that the report lists; the same seed
// draws the same kinds.
TEST_F(Armsim, ChaosDrawsDisturbancesFromItsSeedAndNumbersItsSamples) {
  AttachController(1, &com1_);
  EXPECT_EQ(Ctl("set COM1 chaos 42"), "ok seed 42");
  // The polls come one after another at the start of the calm, so they must bring serials 1, 2 and
  // 3 with none skipped or repeated.
  for (std::uint64_t serial = 1; serial <= 3; ++serial) {
    cmm::SampleReply parsed;
    ASSERT_EQ(cmm::ParseSampleReply(com1_.Exchange("_F", 96).c_str(), &parsed), 9);
    const double values[7] = {parsed.X, parsed.Y, parsed.Z, parsed.Value4,
                              parsed.Value5, parsed.Value6, parsed.Temperature};
    std::uint64_t named = 0;
    EXPECT_TRUE(armsim::SerialSampleMatches(values, &named));
    EXPECT_EQ(named, serial);
  }
  // Polled as the driver polls, until the first disturbance has ended.
  auto firstEvent = [&](std::string* report) {
    for (int i = 0; i < 400; ++i) {
      // The short wait keeps the polling going when a disturbance swallows the reply; what comes
      // back is not looked at here, since the report says what happened.
      com1_.Exchange("_F", 96, 20);
      *report = Ctl("chaos COM1");
      // The newline before the word ties the match to the start of a line, and at + 1 steps over
      // it to read the key, the two times and the kind.
      std::size_t at = report->find("\nevent ");
      if (at != std::string::npos) {
        std::istringstream words(report->substr(at + 1));
        std::string key, kind;
        double start = 0, end = -1;
        words >> key >> start >> end >> kind;
        EXPECT_GE(end, start);
        return kind;
      }
    }
    // An empty kind means that 400 polls brought no event, which the caller's assertion turns into
    // a failure.
    return std::string();
  };
  std::string report;
  const std::string kind = firstEvent(&report);
  ASSERT_FALSE(kind.empty()) << report;
  EXPECT_NE(report.find("seed 42\n"), std::string::npos) << report;
  // Polling stops at the first event listed, so its kind must have been counted exactly once.
  EXPECT_NE(report.find("count " + kind + " 1\n"), std::string::npos) << report;
  EXPECT_EQ(Value(1, "chaos"), "42");
  EXPECT_EQ(Ctl("set COM1 chaos off"), "ok");
  EXPECT_EQ(Value(1, "chaos"), "off");
  // The same seed draws the same first kind.
  Ctl("set COM1 chaos 42");
  // Just the kind is compared with the first run, not the times of the event.
  EXPECT_EQ(firstEvent(&report), kind) << report;
}

}  // namespace
}  // namespace armsimtest
