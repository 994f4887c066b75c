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
    // The socket's FD_WRITE and FD_CLOSE set NetworkEvent; its bytes come
    // through a read posted ahead (Listen), whose completion sets
    // ReadEvent with the bytes already here, without a message or a recv
    // between the wake and the answer.
    Client(SOCKET socket, Driver &arm, ipp::ServerState &state)
        : socket_(socket), session_(arm, *this, state)
    {
        read_.hEvent = WSACreateEvent();
        network_ = WSACreateEvent();
        WSAEventSelect(socket_, network_, FD_WRITE | FD_CLOSE);
    }
    ~Client() override
    {
        if (reading_) {
            // The read writes into this object until it has ended.
            CancelIo(reinterpret_cast<HANDLE>(socket_));
            DWORD n = 0, flags = 0;
            WSAGetOverlappedResult(socket_, &read_, &n, TRUE, &flags);
        }
        closesocket(socket_);
        WSACloseEvent(read_.hEvent);
        WSACloseEvent(network_);
    }

    SOCKET Socket() const { return socket_; }
    // The posted read's event, set once it completed; null while none is out.
    HANDLE ReadEvent() const { return reading_ ? read_.hEvent : nullptr; }
    HANDLE NetworkEvent() const { return network_; }
    // FD_WRITE (the output drains again: Flush) or FD_CLOSE came; false
    // when either carries an error, and the connection is lost.
    bool NetworkEvents()
    {
        WSANETWORKEVENTS events = {};
        if (WSAEnumNetworkEvents(socket_, network_, &events) != 0)
            return false;
        return !((events.lNetworkEvents & FD_WRITE) && events.iErrorCode[FD_WRITE_BIT]) &&
               !((events.lNetworkEvents & FD_CLOSE) && events.iErrorCode[FD_CLOSE_BIT]);
    }
    // Posts the read that the client's next bytes complete, unless one is
    // out or nothing may be read now. On the loop's thread only: Wine
    // completes a read on the thread that posted it, in its next wait.
    void Listen()
    {
        if (reading_ || gone_ || peerDone_ || Blocked())
            return;
        WSABUF buffer = {sizeof chunk_, chunk_};
        DWORD flags = 0;
        if (WSARecv(socket_, &buffer, 1, nullptr, &flags, &read_, nullptr) == 0 ||
            WSAGetLastError() == WSA_IO_PENDING)
            reading_ = true;
        else
            gone_ = true;
    }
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
            // Once the socket is empty the next bytes complete a posted
            // read, so it is not asked once more (each call is a round
            // trip to the wine server).
            if (peerDone_ || drained)
                return false;
            const int n = Read();
            if (n < 0)
                return false;
            if (n == 0) {
                // A half-close: what came before it is answered, then the
                // connection ends.
                peerDone_ = true;
                return false;
            }
            intake_.Feed(chunk_, static_cast<size_t>(n));
            drained = n < static_cast<int>(sizeof chunk_);
        }
        return !gone_;
    }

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
    // The client's next bytes in chunk_: the posted read's once it has
    // completed, else (none out) what the socket holds now; -1 for none
    // yet, 0 for its end.
    int Read()
    {
        if (reading_) {
            DWORD n = 0, flags = 0;
            if (!WSAGetOverlappedResult(socket_, &read_, &n, FALSE, &flags)) {
                if (WSAGetLastError() == WSA_IO_INCOMPLETE)
                    return -1;
                gone_ = true;
            }
            reading_ = false;
            return gone_ ? -1 : static_cast<int>(n);
        }
        const int n = recv(socket_, chunk_, sizeof chunk_, 0);
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                gone_ = true;
            return -1;
        }
        return n;
    }

    SOCKET socket_;
    ipp::Session session_;
    ipp::Intake intake_{session_};
    std::string out_;
    size_t sent_ = 0;
    WSAOVERLAPPED read_ = {};
    bool reading_ = false;  // read_ is out
    char chunk_[4096];
    HANDLE network_;
    bool gone_ = false;
    bool peerDone_ = false;  // the client's FIN came
    bool stopped_ = false;   // its session stopped after the FIN
    bool saidCongested_ = false;  // once a client
};

