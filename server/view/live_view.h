// What the server's turn tells the live view, turned into the feed's
// topics: the samples and the link's judgement of them, the boxes
// answered, the client coming and going, its lines, outcomes and points,
// the probe and the active coordinate system. Runs on the server's one
// thread and never calls the driver: it is told. Platform-free.
#pragma once

#include <string>

#include "include/cmmarm.h"
#include "server/link_watch.h"
#include "server/session.h"
#include "server/view/feed.h"

namespace view {

// Milliseconds of the wall clock since 1970.
double WallMs();

class LiveView : public ipp::SessionObserver {
public:
    // No fresh sample for this long is a silent link, before (or without)
    // the watch taking it for lost.
    static constexpr double kSilentS = 0.5;
    static constexpr double kLinkEveryS = 0.25;  // counts and rates, when nothing urgent changed
    static constexpr size_t kCommandText = 200;  // characters of a line kept

    explicit LiveView(Feed &feed) : feed_(feed) {}

    // Each look at the delivery block, with what the watch made of it.
    void Sample(const ArmSample &s, const ipp::LinkEvents &e, bool lost, double now);
    void Box(const std::string &text, const char *answer);
    void ClientConnected(const std::string &address);
    void ClientGone();
    // Once a turn, at its end: the probe in use and the state the session
    // keeps; then the page is woken for what the turn changed.
    void Turn(int probe, double radiusMm, const ipp::ServerState &state);

    // ipp::SessionObserver
    void LineReceived(const std::string &tag, const std::string &text) override;
    void Failed(const std::string &tag, int number, int errorClass) override;
    void Completed(const std::string &tag) override;
    void PointTaken(const ipp::TakenPoint &point) override;

private:
    Command *Find(const std::string &tag);
    void Outcome(const std::string &tag, const std::string &outcome);

    Feed &feed_;
    Link link_;
    bool started_ = false;
    double lastFresh_ = 0, lastLinkSent_ = -1, rateFrom_ = 0;
    uint64_t rateFresh_ = 0;
    Probe probe_;
    bool probeSent_ = false;
    Csy csy_;
    bool csySent_ = false;
    Client client_;
};

}  // namespace view
