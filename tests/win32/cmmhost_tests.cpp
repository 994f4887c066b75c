// cmmhost as a user runs it, with armsim's controller falling silent and
// coming back in the middle of `stream --csv`: stdout stays pure CSV, the
// stale copies are counted from the block, stderr says what happened, and
// the current folder gets no settings file; and cmmhost beside another host
// that holds the arm's port.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/cmmarm.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

// Reads a pipe to its end on a thread of its own, so neither pipe fills.
class Drain {
public:
    explicit Drain(HANDLE pipe) : thread_([this, pipe] {
          char chunk[4096];
          DWORD got = 0;
          while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got)
              text_.append(chunk, got);
          CloseHandle(pipe);
      })
    {
    }
    std::string Take()
    {
        thread_.join();
        return text_;
    }

private:
    std::string text_;
    std::thread thread_;
};

// cmmhost run with its two pipes read apart, from a folder of its own
// (no settings file may land there).
class CmmhostRun {
public:
    explicit CmmhostRun(const std::string &arguments) : folder_(MakeTestFolder("cmmhost-cwd"))
    {
        // Wine starts the desktop's process from the first program that
        // needs the desktop, and that process inherits the program's
        // handles: started by cmmhost, it would hold cmmhost's stderr open
        // for ever. Asked for here, it is started before the pipes exist.
        GetDesktopWindow();
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE outRead, outWrite, errRead, errWrite;
        if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
            return;
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        std::string command = std::string("\"") + CMMHOST_EXE_PATH + "\" " + arguments;
        started_ = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder_.c_str(),
                                  &startup, &process_) != 0;
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        out_.reset(new Drain(outRead));
        err_.reset(new Drain(errRead));
    }
    ~CmmhostRun()
    {
        if (started_)
            Finish(30000);
    }
    CmmhostRun(const CmmhostRun &) = delete;
    CmmhostRun &operator=(const CmmhostRun &) = delete;

    bool Started() const { return started_; }
    const std::string &Folder() const { return folder_; }
    bool Running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
    // Waits for the end (bounded): its exit status, 99 when it did not end.
    DWORD Finish(DWORD ms)
    {
        if (!started_)
            return 99;
        DWORD exit = 99;
        if (WaitForSingleObject(process_.hProcess, ms) == WAIT_OBJECT_0)
            GetExitCodeProcess(process_.hProcess, &exit);
        else
            TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        started_ = false;
        stdout_ = out_->Take();
        stderr_ = err_->Take();
        return exit;
    }
    const std::string &Stdout() const { return stdout_; }
    const std::string &Stderr() const { return stderr_; }

private:
    std::string folder_;
    PROCESS_INFORMATION process_ = {};
    bool started_ = false;
    std::unique_ptr<Drain> out_, err_;
    std::string stdout_, stderr_;
};

TEST(Cmmhost, StreamCsvStaysPureAndSaysWhenTheControllerFallsSilent)
{
    simtest::Sim sim;
    ASSERT_TRUE(sim.Connected());
    ASSERT_TRUE(sim.Ok("role COM1 controller"));

    // Long enough for a busy machine: the test turns the silence on and off
    // as armsim sees the polls.
    CmmhostRun host("stream --csv --seconds 15");
    ASSERT_TRUE(host.Started()) << GetLastError();

    const auto polls = [&](const char *outcome) {
        size_t n = 0;
        for (const simtest::Command &c : sim.Log())
            n += c.Text == "_F" && c.Outcome == outcome;
        return n;
    };
    EXPECT_TRUE(simtest::WaitUntil([&] { return polls("handled") >= 30; }, 20000))
        << "cmmhost's stream sent no 30 polls in 20 s";
    ASSERT_TRUE(sim.Ok("silent COM1 on"));
    // Each poll after the first unanswered one follows a time-out, whose
    // stale copy cmmhost gets.
    EXPECT_TRUE(simtest::WaitUntil([&] { return polls("quiet") >= 4; }, 20000))
        << "no 4 polls reached the silent controller in 20 s";
    ASSERT_TRUE(sim.Ok("silent COM1 off"));
    const size_t answered = polls("handled");
    EXPECT_TRUE(simtest::WaitUntil([&] { return polls("handled") >= answered + 20; }, 20000))
        << "no 20 polls answered in 20 s after the silence";
    EXPECT_TRUE(host.Running()) << "cmmhost's run ended before the stream was back";
    const DWORD exit = host.Finish(30000);
    const std::string stdoutText = host.Stdout(), stderrText = host.Stderr();
    SCOPED_TRACE("stderr:\n" + stderrText);
    EXPECT_EQ(exit, 0u);
    EXPECT_EQ(GetFileAttributesA((host.Folder() + "\\cmmcfg.dat").c_str()), INVALID_FILE_ATTRIBUTES)
        << "cmmcfg.dat written into the current folder";

    // stdout: the header, then rows of twelve fields only.
    std::istringstream lines(stdoutText);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.substr(0, line.find_last_not_of("\r") + 1),
              "time_s,flags,status,front,back,x,y,z,value4,value5,value6,temperature");
    int rows = 0, staleRows = 0;
    while (std::getline(lines, line)) {
        int commas = 0;
        for (char c : line)
            commas += c == ',';
        EXPECT_EQ(commas, 11) << line;
        ++rows;
        staleRows += line.compare(line.find(',') + 1, 2, "3,") == 0;  // flags 1 + 2
    }
    EXPECT_GT(rows, 20);
    EXPECT_GE(staleRows, 2) << "about one stale copy a second while silent";

    // stderr: the arm, the silence, the return, the summary with the stale count.
    EXPECT_NE(stderrText.find("arm:"), std::string::npos);
    EXPECT_NE(stderrText.find("controller silent"), std::string::npos);
    EXPECT_NE(stderrText.find("controller answers again"), std::string::npos);
    const size_t summary = stderrText.rfind(" stale");
    ASSERT_NE(summary, std::string::npos);
    const size_t number = stderrText.rfind(", ", summary);
    ASSERT_NE(number, std::string::npos);
    EXPECT_EQ(std::atoi(stderrText.c_str() + number + 2), staleRows);
}

TEST(Cmmhost, APortAnotherHostHoldsIsSaidToBeInUseAndItsStreamGoesOn)
{
    simtest::Sim sim;
    ASSERT_TRUE(sim.Connected());
    ASSERT_TRUE(sim.Ok("role COM1 controller"));
    // This test is the first host: it holds COM1 and streams.
    DriverLibrary first;
    ASSERT_TRUE(first.Loaded());
    ASSERT_EQ(first.Open(GetDesktopWindow(), MakeTestFolder("cmmhost-first")), 1);
    static CmmRequest block;
    std::memset(&block, 0, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    ASSERT_EQ(first.Call(&block), 1);
    const auto handled = [&] {
        size_t n = 0;
        for (const simtest::Command &c : sim.Log())
            n += c.Text == "_F" && c.Outcome == "handled";
        return n;
    };
    ASSERT_TRUE(simtest::WaitUntil([&] { return handled() >= 20; }, 20000)) << "the first host streams";
    const size_t probes = sim.Sent("_I").size();

    CmmhostRun second("info");
    ASSERT_TRUE(second.Started()) << GetLastError();
    const DWORD exit = second.Finish(60000);
    SCOPED_TRACE("stderr:\n" + second.Stderr());
    EXPECT_EQ(exit, 3u) << "no arm found";
    EXPECT_NE(second.Stderr().find("COM1 is in use by another program"), std::string::npos);
    EXPECT_EQ(second.Stderr().find("COM2 is in use"), std::string::npos);

    // Unharmed: polls answered after the second host had gone, and none of
    // its link queries ever reached the controller.
    const size_t before = handled();
    EXPECT_TRUE(simtest::WaitUntil([&] { return handled() >= before + 20; }, 20000))
        << "the first host's stream stopped";
    EXPECT_EQ(sim.Sent("_I").size(), probes) << "the second host's search reached COM1";
    first.Call(CMM_STOP_DELIVERY);
    first.Call(CMM_CLOSE);
}

}  // namespace
