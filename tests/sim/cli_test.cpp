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

class ArmsimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/armsim-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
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
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() {
    std::ifstream in(dir_ + "/stdout");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
  ASSERT_EQ(first.size(), 96u);
  EXPECT_NE(first.substr(7, 10), second.substr(7, 10));  // the probe moves
  com1.Close();

  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
  struct stat info;
  EXPECT_NE(lstat((ports + "/COM1").c_str(), &info), 0);
}

TEST_F(ArmsimProgram, RefusesWhatItCannotRun) {
  Launch({"--port-dir", dir_ + "/ports", "--baud", "1234"});
  EXPECT_EQ(Wait(), 2);
  Launch({"--port-dir", dir_ + "/ports", "--scenario", "nowhere"});
  EXPECT_EQ(Wait(), 1);
}

}  // namespace
}  // namespace armsimtest
