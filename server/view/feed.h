// The live view's feed: what the server's one thread saw (the probe, the
// link, the points, the client), kept for the HTTP side's thread to read.
// The server's thread only writes, holding the lock for a copy; the HTTP
// side copies what changed out under the same lock and formats it after,
// so the server never waits on a page. Platform-free.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace view {

// The tip in machine coordinates (millimetres) and the probe's first two
// direction angles (degrees), as the sample carried them.
struct Position {
    double X = 0, Y = 0, Z = 0;
    double Phi = 0, Theta = 0;
};

// Times are the wall clock's milliseconds since 1970 (0: never).
struct Link {
    std::string State = "connected";  // connected, silent, lost
    double FreshPerSecond = 0;
    uint64_t Fresh = 0, Stale = 0;
    std::string Fault;  // the last controller fault the samples carried
    double FaultAt = 0;
    std::string Box;  // the last message box the server answered, and with what
    double BoxAt = 0;
};

struct Probe {
    int Index = 0;
    double RadiusMm = 0;
    std::string Tool;  // the tool the client works with: Probe0..3, RefTool, NoTool
};

struct Command {
    std::string Tag, Text, Outcome;
    double At = 0;
};

struct Client {
    bool Connected = false;
    std::string Address;
    double Since = 0;
    std::deque<Command> Recent;  // oldest first
};

// The active coordinate system: its origin and its axes in machine
// coordinates (Axes[i] is axis i).
struct Csy {
    std::string Name = "MachineCsy";
    double Origin[3] = {0, 0, 0};
    double Axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// A point taken: a manual point or a PtMeas's answer.
struct Point {
    uint64_t Number = 0;  // from 1, in the order taken
    double Machine[3] = {0, 0, 0}, Active[3] = {0, 0, 0}, Ijk[3] = {0, 0, 0};  // Ijk in the active system
    int Probe = 0;
    double RadiusMm = 0;
    std::string Csy, Source;  // the system of Active; "manual" or "PtMeas 00012"
    double At = 0;
};

// JSON's string for any bytes: quotes, controls and <, >, & escaped, bytes
// above 127 read as Latin-1 (the boxes' texts come in the system's code page).
std::string JsonString(const std::string &text);

class Feed {
public:
    // started: when the server started (the page tells a restart by it).
    explicit Feed(double started = 0) : started_(started) {}

    static constexpr size_t kPoints = 10000;  // kept for a page that connects later
    static constexpr size_t kCommands = 8;    // the client's last few
    // The page's updates: at most one wake this often for what is not
    // urgent (the position above all): with a sample every 9 ms, 24 to
    // 30 updates a second.
    static constexpr std::chrono::milliseconds kPace{33};

    // Writers: the server's thread. An urgent change wakes the HTTP side at
    // once, any other when kPace has passed since the last wake; what is
    // not sent then goes with the next.
    void SetPosition(const Position &p);
    void SetLink(const Link &link, bool urgent);
    void SetProbe(const Probe &probe);
    void SetCsy(const Csy &csy);
    void SetClient(const Client &client, bool urgent);
    void AddPoint(Point point);  // numbers it
    // The HTTP side asks to be woken (from the writer's thread) by the next
    // urgent change; the call must only post, never block.
    void OnUrgent(std::function<void()> wake);
    void Arm();
    // The writer's end of a turn: the wake a change made due goes out now,
    // after the turn's own answers to its client.
    void Deliver();

    // A reader's place in the feed: a page's stream.
    struct Cursor {
        bool Started = false;
        uint64_t Position = 0, Link = 0, Probe = 0, Csy = 0, Client = 0;
        uint64_t NextPoint = 1;
    };
    // The Server-Sent Events for what changed since the cursor, the
    // position only when withPosition, and moves the cursor on. A fresh
    // cursor gets everything: a hello, each topic, every point kept.
    std::string Since(Cursor &cursor, bool withPosition);
    // Whether anything besides the position changed since the cursor.
    bool Pending(const Cursor &cursor);

private:
    void Touch(uint64_t &version, bool urgent);

    const double started_;
    std::mutex lock_;
    uint64_t counter_ = 0;  // every change takes the next number
    uint64_t positionAt_ = 0, linkAt_ = 0, probeAt_ = 0, csyAt_ = 0, clientAt_ = 0;
    bool havePosition_ = false;
    Position position_;
    Link link_;
    Probe probe_;
    Csy csy_;
    Client client_;
    std::deque<std::shared_ptr<const std::string>> points_;  // JSON, the newest last
    uint64_t nextPoint_ = 1;
    std::function<void()> wake_;
    bool armed_ = false, due_ = false;
    std::chrono::steady_clock::time_point lastWake_;
};

}  // namespace view
