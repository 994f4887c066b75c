// armsimctl: armsim's control channel from a shell, for trying the driver by
// hand. One command from the arguments, or one per line from stdin.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "protocol/numbers.h"
#include "sim/simctl.h"

namespace {

void Usage(FILE* out) {
  std::fputs(
      "usage: armsimctl [--port PORT | --control-file FILE] [COMMAND ...]\n"
      "  Sends COMMAND to armsim's control channel and prints the answer; with\n"
      "  no COMMAND, sends each line of stdin. The port is --port, the one in\n"
      "  --control-file, or $CMMARM_SIM_PORT.\n"
      "  Examples: armsimctl ports\n"
      "            armsimctl press FRONT          (COM1, held 300 ms)\n"
      "            armsimctl unplug COM1\n"
      "            armsimctl set COM1 point 100 200 300\n"
      "  armsimctl help lists armsim's commands. Exit status: 0 ok, 1 armsim\n"
      "  refused a command, 2 bad usage, 3 no armsim on that port.\n",
      out);
}

// Takes a bare digit 1 to 4, or the same digit after COM or com. Mixed case such as "Com1" is not
// a port, and neither is "COM12", whose five characters skip the prefix test.
bool IsPort(const std::string& word) {
  std::string w = word;
  if (w.size() == 4 && (w.compare(0, 3, "COM") == 0 || w.compare(0, 3, "com") == 0)) w = w.substr(3);
  return w.size() == 1 && w[0] >= '1' && w[0] <= '4';
}

// "press FRONT" is "press COM1 front 300": the port and the time are the
// ones a hand on the arm would mean.
std::string Command(std::vector<std::string> words) {
  if (!words.empty() && words[0] == "press") {
    // The port has to go in first: only then is words[2] the button, and a count of three means
    // that no time was given. "press 2 BACK" keeps its port and becomes "press 2 back 300"; a lone
    // "press" passes unchanged.
    if (words.size() >= 2 && !IsPort(words[1])) words.insert(words.begin() + 1, "COM1");
    if (words.size() >= 3)
      for (char& c : words[2]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (words.size() == 3) words.push_back("300");
  }
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// Prints one answer; false when armsim refused it or the channel failed.
bool Show(const std::string& command, const std::string& answer, bool* channelLost) {
  if (answer.compare(0, 8, "ok list\n") == 0) {
    std::fputs(answer.c_str() + 8, stdout);
    return true;
  }
  // The blank after "ok" matters: a longer word that merely begins with those letters is not taken
  // for success.
  if (answer == "ok" || answer.compare(0, 3, "ok ") == 0) {
    std::printf("%s\n", answer.c_str());
    return true;
  }
  // The flag is only ever set here, never cleared, so the caller must start it at false.
  if (answer.compare(0, 12, "err channel:") == 0) *channelLost = true;
  std::fprintf(stderr, "armsimctl: %s: %s\n", command.c_str(), answer.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  long port = -1;
  int arg = 1;
  // Options end at the first word without a leading dash, so negative numbers later in a command,
  // as in "set COM1 point -100 200 300", are not read as options.
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    std::string flag = argv[arg];
    if (flag == "--help" || flag == "-h") {
      Usage(stdout);
      return 0;
    }
    // An option given last, without its value, fails this test and ends up in the unknown option
    // branch.
    if ((flag == "--port" || flag == "-p") && arg + 1 < argc) {
      if (cmm::ReadLong(argv[++arg], cmm::NumberRule::Whole, 1, 65535, &port) != cmm::NumberOk) {
        std::fprintf(stderr, "armsimctl: --port %s: a TCP port 1..65535\n", argv[arg]);
        return 2;
      }
    } else if (flag == "--control-file" && arg + 1 < argc) {
      port = simctl::ReadControlFile(argv[++arg]);
      if (port <= 0) {
        std::fprintf(stderr, "armsimctl: %s holds no control port\n", argv[arg]);
        return 3;
      }
    } else {
      std::fprintf(stderr, "armsimctl: unknown option %s\n", flag.c_str());
      Usage(stderr);
      return 2;
    }
  }
  // Still -1 when neither option was given; the environment is consulted only then, so an option
  // wins over it.
  if (port < 0) {
    const char* env = std::getenv("CMMARM_SIM_PORT");
    if (cmm::ReadLong(env, cmm::NumberRule::Whole, 1, 65535, &port) != cmm::NumberOk) {
      std::fprintf(stderr, "armsimctl: which armsim? give --port PORT or set CMMARM_SIM_PORT\n");
      return 2;
    }
  }

  simctl::Client client;
  if (!client.Connect(static_cast<int>(port))) {
    std::fprintf(stderr, "armsimctl: no armsim listens on 127.0.0.1:%ld\n", port);
    return 3;
  }
  bool lost = false;
  if (arg < argc) {
    std::string command = Command(std::vector<std::string>(argv + arg, argv + argc));
    bool ok = Show(command, client.Call(command), &lost);
    return ok ? 0 : lost ? 3 : 1;
  }
  // From stdin: every line is sent, a refusal does not end the session.
  bool allOk = true;
  std::string line;
  while (!lost && std::getline(std::cin, line)) {
    std::vector<std::string> words;
    std::size_t at = 0;
    // Counting the carriage return as a blank lets lines with CR LF ends work. When a word runs to
    // the end of the line, at becomes npos and the next search ends the loop.
    while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
      std::size_t end = line.find_first_of(" \t\r", at);
      words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end;
    }
    if (words.empty() || words[0][0] == '#') continue;
    std::string command = Command(words);
    // Show must stay on the left of &&: the other way round, one refusal would keep every later
    // line from being sent.
    allOk = Show(command, client.Call(command), &lost) && allOk;
  }
  // A lost channel outranks earlier refusals in the exit status.
  return lost ? 3 : allOk ? 0 : 1;
}
