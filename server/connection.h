// The one client's connection: its socket, what it sent and not yet read
// as lines, and the responses it has not taken yet, within their limits.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "server/driver.h"
#include "server/session.h"

constexpr size_t kOutputSoftLimit = 64 * 1024;       // stop reading commands beyond this
constexpr size_t kOutputHardLimit = 4 * 1024 * 1024;  // a client this far behind is dropped
constexpr int kLinesPerTurn = 256;                    // then the loop looks at samples again

// The one client: its socket, what it sent and not yet read as lines, and
// the responses it has not taken yet.
class Client : public ipp::Output {
public:
    Client(SOCKET socket, Driver &arm, ipp::ServerState &state)
        : socket_(socket), session_(arm, *this, state)
    {
    }
    ~Client() override { closesocket(socket_); }

    SOCKET Socket() const { return socket_; }
    ipp::Session &Session() { return session_; }
    bool Gone() const { return gone_; }

    void Send(const std::string &line) override
    {
        if (gone_)
            return;
        out_ += line;
        out_ += "\r\n";
        // Said where the limit is crossed: the response that crosses it may
        // be the last of a turn, after which Pump is not called again.
        if (Congested() && !saidCongested_) {
            saidCongested_ = true;
            std::printf("cmmserver: the client reads no responses: no more commands are read until it does\n");
        }
        if (out_.size() - sent_ > kOutputHardLimit) {
            std::fprintf(stderr, "cmmserver: the client reads nothing of %u bytes of responses: dropped\n",
                         static_cast<unsigned>(out_.size() - sent_));
            gone_ = true;
        }
    }
    bool Congested() override { return out_.size() - sent_ > kOutputSoftLimit; }

    // Sends what the socket takes now; the rest goes on FD_WRITE.
    void Flush()
    {
        while (!gone_ && sent_ < out_.size()) {
            const int n = send(socket_, out_.data() + sent_, static_cast<int>(out_.size() - sent_), 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK)
                    gone_ = true;
                break;
            }
            sent_ += static_cast<size_t>(n);
        }
        if (sent_ == out_.size()) {
            out_.clear();
            sent_ = 0;
        } else if (sent_ > kOutputSoftLimit) {
            out_.erase(0, sent_);
            sent_ = 0;
        }
    }

    // Reads and runs commands while the session takes them and the client
    // reads its responses; true when more may be waiting (call again).
    bool Pump(double now)
    {
        for (int lines = 0; lines < kLinesPerTurn && !gone_; ++lines) {
            if (!session_.Accepting() || Congested())
                return false;
            std::string line;
            ipp::LineSplitter::Problem problem;
            if (splitter_.Next(&line, &problem)) {
                session_.Received(line, problem, now);
                continue;
            }
            char chunk[4096];
            const int n = recv(socket_, chunk, sizeof chunk, 0);
            if (n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)) {
                gone_ = true;
                return false;
            }
            if (n == SOCKET_ERROR)
                return false;
            splitter_.Feed(chunk, static_cast<size_t>(n));
        }
        return !gone_;
    }

    // The session may take lines again after it had stopped.
    bool Blocked() { return !session_.Accepting() || Congested(); }

private:
    SOCKET socket_;
    ipp::Session session_;
    ipp::LineSplitter splitter_;
    std::string out_;
    size_t sent_ = 0;
    bool gone_ = false;
    bool saidCongested_ = false;  // once a client
};

