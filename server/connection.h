// The one client's connection: its socket, what it sent and not yet read
// as lines, and the responses it has not taken yet, within their limits.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <deque>
#include <string>

#include "server/driver.h"
#include "server/intake.h"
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

    // Reads and runs commands while the client reads its responses; true
    // when more may be waiting (call again). While the session's normal
    // queue is full lines are still read: the intake lets fast-queue lines
    // pass and keeps the others waiting.
    bool Pump(double now)
    {
        bool drained = false;  // a read took less than it could: the socket is empty
        for (int reads = 0; reads < kLinesPerTurn && !gone_; ++reads) {
            if (Blocked())
                return false;
            if (!intake_.Run(now, kLinesPerTurn))
                return !gone_ && !Blocked();  // lines left for the next turn
            // More bytes post FD_READ again, so an empty socket is not asked
            // once more (each call is a round trip to the wine server);
            // after FD_CLOSE the socket is read to its end.
            if (peerDone_ || (drained && !closeSeen_))
                return false;
            char chunk[4096];
            const int n = recv(socket_, chunk, sizeof chunk, 0);
            if (n == 0) {
                // A half-close: what came before it is answered, then the
                // connection ends.
                peerDone_ = true;
                return false;
            }
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK)
                    gone_ = true;
                return false;
            }
            intake_.Feed(chunk, static_cast<size_t>(n));
            drained = n < static_cast<int>(sizeof chunk);
        }
        return !gone_;
    }

    void CloseSeen() { closeSeen_ = true; }
    // Nothing may be read now: the client reads no responses, or the lines
    // waiting for the queue have reached their bound.
    bool Blocked() { return Congested() || intake_.Full(); }
    // Lines the queue can take now.
    bool Ready() { return intake_.Ready() && !Blocked(); }
    // The client closed its side (its FIN read): once every line it sent
    // is carried out, a PtMeas still waiting for the operator is aborted,
    // since no AbortE can come any more and the operator's next point would
    // hold the server for ever, the daemons end, and once the answers are
    // out the connection ends.
    bool Finished()
    {
        if (gone_)
            return true;
        if (!peerDone_ || !intake_.Empty())
            return false;
        if (!stopped_) {
            stopped_ = true;
            session_.Stop();
            Flush();
        }
        return sent_ == out_.size();
    }
    // What is still unsent, sent within ms, then the sending side closed.
    void Close(DWORD ms)
    {
        const DWORD start = GetTickCount();
        for (Flush(); !gone_ && sent_ < out_.size() && GetTickCount() - start < ms; Flush())
            Sleep(5);
        shutdown(socket_, SD_SEND);
    }

private:
    SOCKET socket_;
    ipp::Session session_;
    ipp::Intake intake_{session_};
    std::string out_;
    size_t sent_ = 0;
    bool gone_ = false;
    bool peerDone_ = false;  // the client's FIN came
    bool closeSeen_ = false;  // FD_CLOSE posted: read to the end
    bool stopped_ = false;   // its session stopped after the FIN
    bool saidCongested_ = false;  // once a client
};

