// cmmhost as a user runs it, with armsim's controller falling silent and
// coming back in the middle of `stream --csv`: stdout stays pure CSV, the
// stale copies are counted from the block, stderr says what happened, and
// the current folder gets no settings file.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

TEST(Cmmhost, StreamCsvStaysPureAndSaysWhenTheControllerFallsSilent)
{
    simtest::Sim sim;
    ASSERT_TRUE(sim.Connected());
    ASSERT_TRUE(sim.Ok("role COM1 controller"));

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    // Long enough for a busy machine: the test turns the silence on and off
    // as armsim sees the polls.
    std::string command = std::string("\"") + CMMHOST_EXE_PATH + "\" stream --csv --seconds 15";
    // Run from a folder of its own: no settings file may land there.
    const std::string folder = MakeTestFolder("cmmhost-cwd");
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                               &startup, &process))
        << GetLastError();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    Drain out(outRead), err(errRead);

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
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "cmmhost's run ended before the stream was back";
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exit = 99;
    GetExitCodeProcess(process.hProcess, &exit);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const std::string stdoutText = out.Take(), stderrText = err.Take();
    SCOPED_TRACE("stderr:\n" + stderrText);
    EXPECT_EQ(exit, 0u);
    EXPECT_EQ(GetFileAttributesA((folder + "\\cmmcfg.dat").c_str()), INVALID_FILE_ATTRIBUTES)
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

}  // namespace
