// armsim's command line: publishes the scenario's ports, prints where they
// are, and runs in the foreground until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/numbers.h"
#include "sim/simulator.h"

namespace {

// Turns the command line into Options, claims the port folder and runs one Simulator in the
// foreground. The options are checked before anything on disk is touched; then the folder lock,
// the signal handlers, Start, the printed port list and Run follow in that order. The signal
// handler reaches the simulator through this pointer. Bad usage exits with 2, a failed lock or
// start with 1, and help or a normal stop with 0.
armsim::Simulator* running = nullptr;

// Runs in signal context, so it does no more than call Stop, which writes one byte to the pipe
// that Run polls.
void OnSignal(int) {
  if (running) running->Stop();
}

void Usage() {
  std::fputs(
      "usage: armsim --port-dir DIR [options]\n"
      "  --port-dir DIR       publish COM1..COM4 as symlinks in DIR\n"
      "  --line-dir DIR       read the driver's line settings recorded by the rig\n"
      "  --control PORT       control channel on 127.0.0.1:PORT (0: any free port)\n"
      "  --control-file FILE  write the control port there once ready\n"
      "  --scenario NAME      empty (default), one, demo or chaos\n"
      "  --seed N             the chaos scenario's seed (default: drawn, printed)\n"
      "  --baud N             the scenario controller's baud rate (default 9600)\n"
      "  --format n|e         its character format: n 8 1 (default) or e 7 1\n"
      "  --pacing             pace both directions at the line rate\n"
      "  --latency MS         answer latency (0..60000)\n"
      "  --verbose            trace ports and commands on stderr\n",
      stderr);
}

// A whole decimal number within [low, high]; "19200x", "abc" and "" are not.
bool ParseNumber(const char* text, long low, long high, long* value) {
  return cmm::ReadLong(text, cmm::NumberRule::Whole, low, high, value) == cmm::NumberOk;
}

// One armsim per port folder: a second one would re-point the live one's
// links and delete them when it exits. The lock is the kernel's, so it goes
// with the process however that ends; the file itself stays.
bool LockPortDir(const std::string& dir) {
  // The result is ignored because an existing folder is fine, and a folder that could not be made
  // shows up as a failed open below.
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/.armsim.lock";
  // Opened without O_TRUNC, since the file may hold the pid of a running owner, which the message
  // below needs.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "armsim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // LOCK_NB makes a held lock fail at once instead of waiting for the other process to end.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char owner[32] = "";
    ssize_t n = pread(fd, owner, sizeof owner - 1, 0);
    // A failed or empty read leaves an empty string, and the message then omits the pid part.
    owner[n > 0 ? n : 0] = '\0';
    owner[std::strcspn(owner, "\n")] = '\0';
    std::fprintf(stderr, "armsim: %s is in use by another armsim%s%s%s\n", dir.c_str(),
                 *owner ? " (pid " : "", owner, *owner ? ")" : "");
    close(fd);
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  // Truncating first removes a longer old pid: "42" and a line feed written over "12345" would
  // leave a tail of "45".
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The pid is only for the message above; the lock holds without it.
  }
  return true;  // fd stays open for the life of the process
}

}  // namespace

int main(int argc, char** argv) {
  armsim::Options options;
  long baud = 9600;
  char format = 'n';
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i past the value, so the loop does not take it for an option. The next word is
    // accepted as it stands, even if it begins with dashes.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "armsim: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](long low, long high, const char* what) -> long {
      const char* text = value();
      long n = 0;
      if (!ParseNumber(text, low, high, &n)) {
        std::fprintf(stderr, "armsim: %s %s: %s\n", arg.c_str(), text, what);
        std::exit(2);
      }
      return n;
    };
    if (arg == "--port-dir") options.portDir = value();
    else if (arg == "--line-dir") options.lineDir = value();
    else if (arg == "--control")
      options.controlPort = static_cast<int>(number(0, 65535, "a TCP port 0..65535 (0: any free port)"));
    else if (arg == "--control-file") options.controlFile = value();
    else if (arg == "--scenario") options.scenario = value();
    else if (arg == "--baud") baud = number(1, 10000000, "a baud rate 4800..115200");
    else if (arg == "--seed") {
      const char* text = value();
      uint64_t seed = 0;
      if (cmm::ReadUnsigned64(text, cmm::NumberRule::Whole, 10, &seed) != cmm::NumberOk) {
        std::fprintf(stderr, "armsim: --seed %s: a whole number 0 or more\n", text);
        return 2;
      }
      options.seed = seed;
      // Recorded separately so that a given seed of 0 still counts as given and is not replaced by
      // a drawn one.
      options.seedGiven = true;
    } else if (arg == "--format") {
      std::string text = value();
      if (text != "n" && text != "e") {
        std::fprintf(stderr, "armsim: --format %s: n (8 n 1) or e (7 e 1)\n", text.c_str());
        return 2;
      }
      format = text[0];
    } else if (arg == "--pacing") options.pacing = true;
    else if (arg == "--latency")
      options.latencyMs = static_cast<int>(number(0, 60000, "milliseconds 0..60000"));
    else if (arg == "--verbose") options.verbose = true;
    else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "armsim: unknown option %s\n", arg.c_str());
      Usage();
      return 2;
    }
  }
  // Rate and format are judged together after the loop because the options may come in any order.
  // The parser lets any rate from 1 to 10000000 through; IsControllerSetting decides.
  options.controllerLine = armsim::ControllerSetting(baud, format);
  if (!armsim::IsControllerSetting(options.controllerLine)) {
    std::fprintf(stderr, "armsim: the controller runs at 4800..115200 baud, format n or e\n");
    return 2;
  }
  if (options.portDir.empty()) {
    Usage();
    return 2;
  }

  // Must come before the Simulator exists, because its Start replaces the COM links in this folder
  // and its destructor deletes them.
  if (!LockPortDir(options.portDir)) return 1;

  armsim::Simulator simulator(options);
  running = &simulator;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a closed peer then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "armsim: %s\n", error.c_str());
    return 1;
  }
  for (int n = 1; n <= 4; ++n)
    if (!simulator.SlavePath(n).empty())
      std::printf("COM%d %s -> %s\n", n, simulator.PortPath(n).c_str(),
                  simulator.SlavePath(n).c_str());
  if (std::uint64_t seed = simulator.ChaosSeed(1))
    std::printf("COM1 chaos seed %llu\n", static_cast<unsigned long long>(seed));
  if (simulator.ControlPort() >= 0) std::printf("control 127.0.0.1:%d\n", simulator.ControlPort());
  // Output to a pipe or file is buffered in full, so without the flush a parent waiting for these
  // lines would see nothing while Run blocks.
  std::fflush(stdout);
  simulator.Run();
  // Cleared while the simulator still exists, so a late signal finds null rather than a destroyed
  // object.
  running = nullptr;
  return 0;
}
