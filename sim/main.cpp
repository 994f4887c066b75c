// armsim's command line: publishes the scenario's ports, prints where they
// are, and runs in the foreground until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/simulator.h"

namespace {

armsim::Simulator* running = nullptr;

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
      "  --latency MS         answer latency\n"
      "  --verbose            trace ports and commands on stderr\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  armsim::Options options;
  long baud = 9600;
  char format = 'n';
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "armsim: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port-dir") options.portDir = value();
    else if (arg == "--line-dir") options.lineDir = value();
    else if (arg == "--control") options.controlPort = std::atoi(value());
    else if (arg == "--control-file") options.controlFile = value();
    else if (arg == "--scenario") options.scenario = value();
    else if (arg == "--baud") baud = std::atol(value());
    else if (arg == "--seed") {
      options.seed = std::strtoull(value(), nullptr, 10);
      options.seedGiven = true;
    }
    else if (arg == "--format") format = value()[0];
    else if (arg == "--pacing") options.pacing = true;
    else if (arg == "--latency") options.latencyMs = std::atoi(value());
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
  options.controllerLine = armsim::ControllerSetting(baud, format);
  if (!armsim::IsControllerSetting(options.controllerLine)) {
    std::fprintf(stderr, "armsim: the controller runs at 4800..115200 baud, format n or e\n");
    return 2;
  }
  if (options.portDir.empty()) {
    Usage();
    return 2;
  }

  armsim::Simulator simulator(options);
  running = &simulator;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
  std::fflush(stdout);
  simulator.Run();
  running = nullptr;
  return 0;
}
