// cmmserver.exe as its tests run it: started on a free loopback port
// against the rig's armsim, and a line client over TCP that adds tags,
// splits what comes back by tag and keeps the unsolicited lines apart.
// Every line the client reads is judged by the grammar of 6.1.4
// (tests/native/ipp_grammar.cpp, compiled into the program); a program
// whose client reads something else, or that has no gtest, defines
// SERVERTEST_UNCHECKED_LINES.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

#ifndef SERVERTEST_UNCHECKED_LINES
#include <gtest/gtest.h>

#include "tests/native/ipp_grammar.h"
#endif

namespace servertest {

// The server process; its stdout is read on a thread of its own.
class ServerProcess {
public:
    // Starts cmmserver with args and waits for its listening line; Port()
    // is 0 when it never came (the process's output says why). exe: another
    // build of the server, for a benchmark that sets two side by side.
    explicit ServerProcess(const std::string &args = "", DWORD waitMs = 30000,
                           const std::string &exe = CMMSERVER_EXE_PATH)
    {
        // Wine starts its desktop process for the first program that needs
        // the desktop (the driver's dialogs and boxes), and that process
        // inherits the program's handles: started by cmmserver, it would
        // hold the output pipe open for ever and the reader below would
        // never end. Asked for here, it is started before the pipe exists.
        GetDesktopWindow();
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE outRead, outWrite;
        if (!CreatePipe(&outRead, &outWrite, &inherit, 0))
            return;
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite;
        startup.hStdError = outWrite;
        const std::string config = MakeTestFolder("server-config");
        std::string command = "\"" + exe + "\" --dll \"" + CMMARM_DLL_PATH +
                              "\" --config \"" + config + "\" " +
                              (args.empty() ? "--listen 127.0.0.1:0 --view off" : args);
        const bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                            &startup, &process_);
        CloseHandle(outWrite);
        if (!started) {
            CloseHandle(outRead);
            return;
        }
        reader_ = std::thread([this, outRead] {
            char chunk[4096];
            DWORD got = 0;
            while (ReadFile(outRead, chunk, sizeof chunk, &got, nullptr) && got) {
                std::lock_guard<std::mutex> hold(lock_);
                output_.append(chunk, got);
            }
            CloseHandle(outRead);
        });
        simtest::WaitUntil(
            [&] {
                const std::string text = Output();
                const size_t at = text.find("listening on 127.0.0.1:");
                if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                    port_ = std::atoi(text.c_str() + at + 23);
                return port_ != 0 || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
            },
            waitMs);
    }
    ~ServerProcess()
    {
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(process_.hProcess, 9);
            WaitForSingleObject(process_.hProcess, 30000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        if (reader_.joinable())
            reader_.join();
    }

    int Port() const { return port_; }
    HANDLE Handle() const { return process_.hProcess; }
    std::string Output()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return output_;
    }
    // The exit status once it ended within ms, else -1.
    long ExitStatus(DWORD ms)
    {
        if (!process_.hProcess || WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0)
            return -1;
        DWORD status = 0;
        GetExitCodeProcess(process_.hProcess, &status);
        if (reader_.joinable())
            reader_.join();  // all it wrote, up to the pipe's end
        return static_cast<long>(status);
    }

private:
    PROCESS_INFORMATION process_ = {};
    std::thread reader_;
    std::mutex lock_;
    std::string output_;
    int port_ = 0;
};

// A client on 127.0.0.1:port. Lines come back without their CR LF.
class Client {
public:
    // receiveBuffer: the socket's receive buffer, when the test needs a
    // client whose window fills at once.
    explicit Client(int port, int receiveBuffer = 0)
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (receiveBuffer)
            setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer),
                       sizeof receiveBuffer);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client()
    {
        Close();
        WSACleanup();
    }
    bool Connected() const { return connected_; }
    SOCKET Socket() const { return socket_; }
    void Close()
    {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    bool SendRaw(const std::string &bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // "TAG Method(...)" with the next command tag, or the event tag given.
    std::string Send(const std::string &method, const std::string &tag = "")
    {
        char text[8];
        if (tag.empty())
            std::snprintf(text, sizeof text, "%05d", ++tag_);
        const std::string t = tag.empty() ? std::string(text) : tag;
        SendRaw(t + " " + method + "\r\n");
        return t;
    }

    // The next line within ms; false on a time-out or a closed connection.
    // A line that is no I++ response fails the test, and is returned all
    // the same.
    bool ReadLine(std::string *line, DWORD ms)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            const size_t lf = buffer_.find("\r\n");
            if (lf != std::string::npos) {
                *line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 2);
                Judge(*line);
                return true;
            }
            const DWORD spent = GetTickCount() - start;
            if (spent >= ms || closed_)
                return false;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval wait = {0, static_cast<long>((ms - spent < 100 ? ms - spent : 100) * 1000)};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
                continue;
            char chunk[8192];
            const int n = recv(socket_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                continue;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    bool Closed() const { return closed_; }

    // The next line carrying tag; others are kept in Others().
    bool Next(const std::string &tag, std::string *line, DWORD ms = 20000)
    {
        for (size_t i = 0; i < others_.size(); ++i)
            if (others_[i].compare(0, tag.size(), tag) == 0) {
                *line = others_[i];
                others_.erase(others_.begin() + static_cast<long>(i));
                return true;
            }
        const DWORD start = GetTickCount();
        std::string got;
        while (GetTickCount() - start < ms && ReadLine(&got, ms - (GetTickCount() - start))) {
            if (got.compare(0, tag.size(), tag) == 0) {
                *line = got;
                return true;
            }
            others_.push_back(got);
        }
        return false;
    }

    // Sends a method and returns its lines up to its "%" (or an error that
    // ends a line no transaction began), each as sent.
    std::vector<std::string> Call(const std::string &method, const std::string &tag = "")
    {
        const std::string t = Send(method, tag);
        return Until(t);
    }
    std::vector<std::string> Until(const std::string &tag, DWORD ms = 20000)
    {
        std::vector<std::string> lines;
        std::string line;
        while (Next(tag, &line, ms)) {
            lines.push_back(line);
            if (line == tag + " %" || (lines.size() == 1 && line.compare(6, 1, "!") == 0))
                break;
        }
        return lines;
    }

    // Lines with other tags seen while waiting, E0000 events among them.
    std::vector<std::string> &Others() { return others_; }
    // Waits for a line beginning with prefix (kept or new); removes it.
    bool Expect(const std::string &prefix, std::string *line = nullptr, DWORD ms = 20000)
    {
        std::string got;
        if (!Next(prefix, &got, ms))
            return false;
        if (line)
            *line = got;
        return true;
    }

private:
    static void Judge(const std::string &line)
    {
#ifndef SERVERTEST_UNCHECKED_LINES
        std::string why;
        if (!ipp_grammar::IsResponse(line, &why))
            ADD_FAILURE() << "not an I++ response: " << line << "\n  " << why;
#else
        (void)line;
#endif
    }

    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false, closed_ = false;
    std::string buffer_;
    std::vector<std::string> others_;
    int tag_ = 0;
};

// What another process holds: handles (each value asked for by
// duplicating it; Wine answers no handle count), threads, committed private
// memory.
inline Usage MeasureProcess(HANDLE process)
{
    Usage usage = {0, 0, 0};
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            ++usage.Handles;
            CloseHandle(copy);
        }
    }
    const DWORD pid = GetProcessId(process);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            usage.Threads += entry.th32OwnerProcessID == pid;
        CloseHandle(snapshot);
    }
    MEMORY_BASIC_INFORMATION region;
    for (const char *at = nullptr;
         VirtualQueryEx(process, at, &region, sizeof region) == sizeof region && region.RegionSize;
         at = static_cast<const char *>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            usage.PrivateBytes += region.RegionSize;
        if (static_cast<const char *>(region.BaseAddress) + region.RegionSize < at)
            break;
    }
    return usage;
}

// The numbers inside NAME(...) of a line, NAME given with its "(".
inline std::vector<double> Numbers(const std::string &line, const std::string &name)
{
    std::vector<double> values;
    size_t at = line.find(name);
    if (at == std::string::npos)
        return values;
    const char *p = line.c_str() + at + name.size();
    for (;;) {
        char *end;
        const double v = std::strtod(p, &end);
        if (end == p)
            break;
        values.push_back(v);
        p = end;
        while (*p == ' ' || *p == ',')
            ++p;
    }
    return values;
}

}  // namespace servertest
