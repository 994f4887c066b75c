// The armsim program itself: it publishes the demo scenario's port, says
// where it is, serves the control channel and leaves no port behind when it
// is told to stop.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/sim/sim_fixture.h"

namespace armsimtest {
namespace {

// Starts the armsim and armsimctl executables as child processes and judges them from outside, by
// exit status, printed text, port links and the control channel. Launch leaves its child running
// with the pid in pid_ until Wait reaps it, while RunProgram runs another program to its end
// beside it. Both keep their files in the temporary folder dir_, which TearDown removes after
// killing a child that is still there. A test that talks to a launched armsim first polls for its
// control file, since a port number in it is the sign that the program is up.
class ArmsimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/armsim-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // pid_ is positive only while a launched child has not been reaped, so a test that stops at a
    // failed assertion still leaves no process behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  void Launch(std::vector<std::string> args) {
    args.insert(args.begin(), ARMSIM_PROGRAM);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Standard output and standard error go to one file, so Output also shows the reason when a
      // launch fails.
      dup2(out, 1);
      dup2(out, 2);
      // execv needs a null-terminated array of pointers; they point into args, which lives until
      // the new program replaces this process.
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the pid may be given to another process, so TearDown must not signal it.
    pid_ = -1;
    // Death by a signal gives -1, so a 0 after SIGTERM shows that armsim caught the signal and
    // ended by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() {
    std::ifstream in(dir_ + "/stdout");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits for the control file of a Launch; 0 if it never comes.
  int ControlPort(const std::string& file) {
    int port = 0;
    // At most 300 naps of 10 ms, about 3 seconds, ending early at the first non-zero port.
    for (int i = 0; i < 300 && !port; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      port = simctl::ReadControlFile(file);
    }
    return port;
  }
  // Runs a program to its end: exit status and everything it printed.
  struct Run {
    int status;
    std::string out, err;
  };
  Run RunProgram(std::vector<std::string> args, const std::string& input = "") {
    const std::string in = dir_ + "/run.in", out = dir_ + "/run.out", err = dir_ + "/run.err";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(in) << input;
    pid_t child = fork();
    if (child == 0) {
      // Unlike Launch, this keeps the two output streams in separate files, so a test can demand a
      // message on one and silence on the other. Without input the child meets end of file at
      // once.
      dup2(open(in.c_str(), O_RDONLY), 0);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    auto read = [](const std::string& path) {
      std::ifstream file(path);
      std::stringstream text;
      text << file.rdbuf();
      return text.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
  }

  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(ArmsimProgram, RunsTheDemoAndCleansUpOnSigterm) {
  const std::string ports = dir_ + "/ports", control = dir_ + "/control";
  Launch({"--port-dir", ports, "--control", "0", "--control-file", control, "--scenario", "demo"});
  int port = 0;
  for (int i = 0; i < 200 && !port; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = simctl::ReadControlFile(control);
  }
  ASSERT_GT(port, 0);
  // The control file counts as proof of readiness, so the line naming the link must already be in
  // the output by now.
  EXPECT_NE(Output().find("COM1 " + ports + "/COM1 -> /dev/pts/"), std::string::npos) << Output();

  simctl::Client client;
  ASSERT_TRUE(client.Connect(port));
  std::string state = client.Call("get COM1");
  EXPECT_NE(state.find("path on\n"), std::string::npos);
  EXPECT_NE(state.find("demo on\n"), std::string::npos);

  PtyClient com1;
  ASSERT_TRUE(com1.Open(ports + "/COM1"));
  std::string first = com1.Exchange("_F", 96);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string second = com1.Exchange("_F", 96);
  // Exchange appends bytes that follow the 96 without a pause, so this size check catches an
  // answer that is too long as well as one too short.
  ASSERT_EQ(first.size(), 96u);
  EXPECT_NE(first.substr(7, 10), second.substr(7, 10));  // the probe moves
  com1.Close();

  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
  // lstat looks at the link itself; stat would also fail on a link left behind with its target
  // gone, and the test would pass wrongly.
  struct stat info;
  EXPECT_NE(lstat((ports + "/COM1").c_str(), &info), 0);
}

TEST_F(ArmsimProgram, RefusesWhatItCannotRun) {
  Launch({"--port-dir", dir_ + "/ports", "--baud", "1234"});
  EXPECT_EQ(Wait(), 2);
  Launch({"--port-dir", dir_ + "/ports", "--scenario", "nowhere"});
  EXPECT_EQ(Wait(), 1);
}

// Every number whole and in range: a bad one is named, nothing starts.
TEST_F(ArmsimProgram, RefusesBadNumbers) {
  // 99999 is above the highest TCP port, 65535, and 18446744073709551616 is 2^64, one more than an
  // unsigned 64-bit number holds. The last entry is an option whose value is missing.
  const std::vector<std::vector<std::string>> cases = {
      {"--control", "99999"}, {"--control", "abc"},  {"--control", "-1"},
      {"--control", ""},      {"--baud", "19200x"},  {"--baud", "abc"},
      {"--latency", "abc"},   {"--latency", "-5"},   {"--latency", "5ms"},
      {"--seed", "12x"},      {"--seed", "-1"},      {"--seed", "18446744073709551616"},
      {"--format", "nonsense"}, {"--control"},
  };
  for (const auto& bad : cases) {
    std::vector<std::string> args = {ARMSIM_PROGRAM, "--port-dir", dir_ + "/ports"};
    args.insert(args.end(), bad.begin(), bad.end());
    Run run = RunProgram(args);
    SCOPED_TRACE(bad[0] + " " + (bad.size() > 1 ? bad[1] : ""));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("armsim: " + bad[0]), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// A second armsim on a live port folder would take its links and delete
// them on its way out; it is refused, and the folder is free again once
// the first one is gone, killed or not.
TEST_F(ArmsimProgram, APortFolderServesOneArmsim) {
  const std::string ports = dir_ + "/ports", control = dir_ + "/control";
  Launch({"--port-dir", ports, "--control", "0", "--control-file", control, "--scenario", "one"});
  ASSERT_GT(ControlPort(control), 0);
  // readlink adds no terminator; the zero-filled array and the size reduced by one keep the text
  // terminated.
  char first[64] = "";
  ASSERT_GT(readlink((ports + "/COM1").c_str(), first, sizeof first - 1), 0);

  Run second = RunProgram({ARMSIM_PROGRAM, "--port-dir", ports, "--scenario", "one"});
  EXPECT_EQ(second.status, 1);
  // execv keeps the pid, so the number fork gave to Launch is the one the second armsim has to
  // report.
  EXPECT_NE(second.err.find("is in use by another armsim (pid " + std::to_string(pid_) + ")"),
            std::string::npos)
      << second.err;
  char after[64] = "";
  // The same target as before shows that the refused program neither replaced nor removed the
  // link.
  ASSERT_GT(readlink((ports + "/COM1").c_str(), after, sizeof after - 1), 0);
  EXPECT_STREQ(after, first);

  // SIGKILL leaves no chance to clean up, so the next launch has to cope with a folder whose owner
  // died.
  kill(pid_, SIGKILL);
  Wait();
  // Without this, ControlPort could read the dead program's port from the old file and pass before
  // the new one has started.
  std::remove(control.c_str());
  Launch({"--port-dir", ports, "--control", "0", "--control-file", control, "--scenario", "one"});
  EXPECT_GT(ControlPort(control), 0) << Output();
}

// armsimctl against a running armsim: answers on stdout, and a refusal or
// a port nobody listens on ends non-zero with a message.
TEST_F(ArmsimProgram, ArmsimctlTalksToTheControlChannel) {
  const std::string ports = dir_ + "/ports", control = dir_ + "/control";
  Launch({"--port-dir", ports, "--control", "0", "--control-file", control, "--scenario", "one"});
  int port = ControlPort(control);
  ASSERT_GT(port, 0);
  const std::string ctl = ARMSIMCTL_PROGRAM, p = std::to_string(port);

  Run ping = RunProgram({ctl, "--port", p, "ping"});
  EXPECT_EQ(ping.status, 0);
  EXPECT_EQ(ping.out, "ok armsim\n");
  Run list = RunProgram({ctl, "--control-file", control, "ports"});
  EXPECT_EQ(list.status, 0);
  // 29 is the length of the compared text; the device path after it differs from run to run.
  EXPECT_EQ(list.out.compare(0, 29, "COM1 controller plugged /dev/"), 0) << list.out;
  EXPECT_EQ(list.out.find("ok list"), std::string::npos);

  EXPECT_EQ(RunProgram({ctl, "-p", p, "press", "FRONT"}).status, 0);
  simctl::Client client;
  ASSERT_TRUE(client.Connect(port));
  std::string state = client.Call("get COM1");
  // The button was pressed over armsimctl's own connection, so seeing it here shows that the state
  // belongs to the simulator and outlives that connection.
  EXPECT_NE(state.find("buttons 2\n"), std::string::npos) << state;

  Run unplug = RunProgram({ctl, "-p", p, "unplug", "COM1"});
  EXPECT_EQ(unplug.status, 0) << unplug.err;
  EXPECT_NE(client.Call("ports").find("COM1 controller unplugged"), std::string::npos);

  Run refused = RunProgram({ctl, "-p", p, "unplug", "COM2"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "armsimctl: unplug COM2: err unplug: the port holds nothing\n");
  // With no command among the arguments, armsimctl takes them from standard input, one a line. The
  // bogus line does not stop the ping after it, yet the exit status is still 1.
  Run script = RunProgram({ctl, "-p", p}, "replug COM1\nbogus\nping\n");
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.out, "ok\nok armsim\n");
  EXPECT_NE(script.err.find("armsimctl: bogus: err"), std::string::npos) << script.err;

  client.Close();
  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
  Run nobody = RunProgram({ctl, "-p", p, "ping"});
  // The exit statuses tell the cases apart: 0 for an answer, 1 for a refused command, 2 for bad
  // arguments and 3 when nobody listens.
  EXPECT_EQ(nobody.status, 3);
  EXPECT_EQ(nobody.err, "armsimctl: no armsim listens on 127.0.0.1:" + p + "\n");
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{ctl, "-p", "abc", "ping"}, {ctl, "-p", "70000", "ping"},
        {ctl, "--bogus", "ping"}}) {
    Run run = RunProgram(bad);
    EXPECT_EQ(run.status, 2) << bad[1];
    EXPECT_NE(run.err.find("armsimctl: "), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace armsimtest
