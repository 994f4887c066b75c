// The live view's feed: the writers' copies under the lock, the readers'
// events formatted outside it.
#include "server/view/feed.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace view {

namespace {

// Keeps the newest state of each topic and a bounded list of points, and turns what a reader has
// not seen into Server-Sent Events. A setter stores its copy under lock_ and stamps the topic
// through Touch; Since compares the stamps with the reader's Cursor, copies what differs and
// formats it once the lock is released. Waking is one-shot: after Arm, a Touch can make a wake
// due, and Deliver sends it and disarms until the next Arm.
std::string Number(double value, int decimals)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value))
        return "null";
    if (value == 0)
        value = 0;  // no "-0.0000"
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Vector(const double v[3], int decimals)
{
    return "[" + Number(v[0], decimals) + "," + Number(v[1], decimals) + "," + Number(v[2], decimals) + "]";
}

std::string Event(const char *name, const std::string &json)
{
    // The blank line ends the event, so the JSON must hold no raw line break; JsonString escapes
    // those in texts.
    return std::string("event: ") + name + "\ndata: " + json + "\n\n";
}

std::string PositionJson(const Position &p)
{
    return "{\"x\":" + Number(p.X, 4) + ",\"y\":" + Number(p.Y, 4) + ",\"z\":" + Number(p.Z, 4) +
           ",\"phi\":" + Number(p.Phi, 4) + ",\"theta\":" + Number(p.Theta, 4) + "}";
}

std::string LinkJson(const Link &l)
{
    return "{\"state\":" + JsonString(l.State) + ",\"freshPerSecond\":" + Number(l.FreshPerSecond, 1) +
           ",\"fresh\":" + std::to_string(l.Fresh) + ",\"stale\":" + std::to_string(l.Stale) +
           ",\"fault\":" + JsonString(l.Fault) + ",\"faultAt\":" + Number(l.FaultAt, 0) +
           ",\"box\":" + JsonString(l.Box) + ",\"boxAt\":" + Number(l.BoxAt, 0) + "}";
}

std::string ProbeJson(const Probe &p)
{
    return "{\"index\":" + std::to_string(p.Index) + ",\"radius\":" + Number(p.RadiusMm, 4) +
           ",\"tool\":" + JsonString(p.Tool) + "}";
}

std::string CsyJson(const Csy &c)
{
    return "{\"name\":" + JsonString(c.Name) + ",\"origin\":" + Vector(c.Origin, 4) + ",\"axes\":[" +
           Vector(c.Axes[0], 6) + "," + Vector(c.Axes[1], 6) + "," + Vector(c.Axes[2], 6) + "]}";
}

std::string ClientJson(const Client &c)
{
    std::string recent;
    for (const Command &k : c.Recent)
        recent += std::string(recent.empty() ? "" : ",") + "{\"tag\":" + JsonString(k.Tag) +
                  ",\"text\":" + JsonString(k.Text) + ",\"outcome\":" + JsonString(k.Outcome) +
                  ",\"at\":" + Number(k.At, 0) + "}";
    return std::string("{\"connected\":") + (c.Connected ? "true" : "false") + ",\"address\":" +
           JsonString(c.Address) + ",\"since\":" + Number(c.Since, 0) + ",\"recent\":[" + recent + "]}";
}

std::string PointJson(const Point &p)
{
    return "{\"number\":" + std::to_string(p.Number) + ",\"machine\":" + Vector(p.Machine, 4) +
           ",\"active\":" + Vector(p.Active, 4) + ",\"ijk\":" + Vector(p.Ijk, 6) + ",\"probe\":" +
           std::to_string(p.Probe) + ",\"radius\":" + Number(p.RadiusMm, 4) + ",\"csy\":" + JsonString(p.Csy) +
           ",\"source\":" + JsonString(p.Source) + ",\"at\":" + Number(p.At, 0) + "}";
}

}  // namespace

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126 || c == '<' || c == '>' || c == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The caller holds lock_. All topics draw from one counter that starts at 0, so a stamped topic
// never matches a cursor still at 0.
void Feed::Touch(uint64_t &version, bool urgent)
{
    version = ++counter_;
    // With wakes armed in time and a sample every 9 ms, changes 9, 18 and 27 ms after a wake stay
    // quiet and the one at 36 ms makes the next due. The quiet ones have moved their version all
    // the same, so the next Since finds them.
    if (armed_ && (urgent || std::chrono::steady_clock::now() - lastWake_ >= kPace))
        due_ = true;
}

void Feed::Deliver()
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Without a wake_ a due change stays due, for a Deliver after OnUrgent has set one.
        if (!due_ || !armed_ || !wake_)
            return;
        due_ = armed_ = false;
        lastWake_ = std::chrono::steady_clock::now();
        wake = wake_;
    }
    // Called on a copy after the lock is released: lock_ is not recursive, so a callback that came
    // back into the feed would otherwise deadlock.
    wake();
}

void Feed::SetPosition(const Position &p)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A probe standing still is no news: nothing to send, nothing to draw.
    if (havePosition_ && p.X == position_.X && p.Y == position_.Y && p.Z == position_.Z && p.Phi == position_.Phi &&
        p.Theta == position_.Theta)
        return;
    position_ = p;
    // Needed because a first position of all zeros equals the default position_ and would pass for
    // no news.
    havePosition_ = true;
    Touch(positionAt_, false);
}

void Feed::SetLink(const Link &link, bool urgent)
{
    std::lock_guard<std::mutex> hold(lock_);
    link_ = link;
    Touch(linkAt_, urgent);
}

void Feed::SetProbe(const Probe &probe)
{
    std::lock_guard<std::mutex> hold(lock_);
    probe_ = probe;
    Touch(probeAt_, true);
}

void Feed::SetCsy(const Csy &csy)
{
    std::lock_guard<std::mutex> hold(lock_);
    csy_ = csy;
    Touch(csyAt_, true);
}

void Feed::SetClient(const Client &client, bool urgent)
{
    std::lock_guard<std::mutex> hold(lock_);
    client_ = client;
    Touch(clientAt_, urgent);
}

void Feed::AddPoint(Point point)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Numbers run without gaps, which lets Since work out the oldest kept number from nextPoint_
    // and the list's size.
    point.Number = nextPoint_++;
    // Formatted here, once: a point is rare, and every page reads it.
    points_.push_back(std::make_shared<const std::string>(PointJson(point)));
    // A reader still formatting keeps its own shared_ptr, so dropping the oldest here does not
    // free the text under it.
    if (points_.size() > kPoints)
        points_.pop_front();
    // Points need no version, since nextPoint_ tells a reader what is new; Touch is called for the
    // wake.
    uint64_t unused;
    Touch(unused, true);
}

void Feed::OnUrgent(std::function<void()> wake)
{
    std::lock_guard<std::mutex> hold(lock_);
    wake_ = std::move(wake);
}

// Does not look back: a change made while disarmed set no due_, and shows only through Pending or
// Since.
void Feed::Arm()
{
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = true;
}

bool Feed::Pending(const Cursor &c)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The position is left out on purpose, as it changes with nearly every sample of a moving
    // probe.
    return !c.Started || c.Link != linkAt_ || c.Probe != probeAt_ || c.Csy != csyAt_ || c.Client != clientAt_ ||
           c.NextPoint != nextPoint_;
}

std::string Feed::Since(Cursor &c, bool withPosition)
{
    // Copied under the lock, formatted after it.
    bool position = false, link = false, probe = false, csy = false, client = false, fresh = !c.Started;
    Position p;
    Link l;
    Probe pr;
    Csy cs;
    Client cl;
    std::vector<std::shared_ptr<const std::string>> points;
    // Taken from fresh, which was read before c.Started is set below.
    bool allPoints = fresh;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A fresh cursor gets the position even without withPosition, once there is one. When it
        // is held back, c.Position stays behind, so a later call sends the newest value and skips
        // those between.
        if ((withPosition || fresh) && havePosition_ && (fresh || c.Position != positionAt_)) {
            position = true;
            p = position_;
            c.Position = positionAt_;
        }
        if (fresh || c.Link != linkAt_) {
            link = true;
            l = link_;
            c.Link = linkAt_;
        }
        if (fresh || c.Probe != probeAt_) {
            probe = true;
            pr = probe_;
            c.Probe = probeAt_;
        }
        if (fresh || c.Csy != csyAt_) {
            csy = true;
            cs = csy_;
            c.Csy = csyAt_;
        }
        if (fresh || c.Client != clientAt_) {
            client = true;
            cl = client_;
            c.Client = clientAt_;
        }
        // A reader that fell behind the points kept starts the list afresh.
        const uint64_t first = nextPoint_ - points_.size();
        if (c.NextPoint < first)
            allPoints = true;
        // After 10050 points nextPoint_ is 10051 and 10000 are kept, so first is 51. A cursor at
        // 60 starts at index 9, which is point 60; one at 40 has missed some and takes the whole
        // list.
        const size_t from = allPoints ? 0 : static_cast<size_t>(c.NextPoint - first);
        // Copies pointers, not texts, which keeps the time under the lock short.
        points.assign(points_.begin() + static_cast<long>(from), points_.end());
        // The cursor moves under the same lock as the copying, so a change made afterwards is
        // neither lost nor sent twice.
        c.NextPoint = nextPoint_;
        c.Started = true;
    }
    std::string out;
    if (fresh)
        out += Event("hello", "{\"started\":" + Number(started_, 0) + "}");
    if (link)
        out += Event("link", LinkJson(l));
    if (probe)
        out += Event("probe", ProbeJson(pr));
    if (csy)
        out += Event("csy", CsyJson(cs));
    if (client)
        out += Event("client", ClientJson(cl));
    // A whole list goes out as one "points" event, "[]" when none is kept; otherwise each new
    // point is its own "point" event.
    if (allPoints) {
        std::string list;
        for (const auto &point : points)
            list += (list.empty() ? "" : ",") + *point;
        out += Event("points", "[" + list + "]");
    } else {
        for (const auto &point : points)
            out += Event("point", *point);
    }
    if (position)
        out += Event("position", PositionJson(p));
    // Empty when nothing the caller asked for has changed.
    return out;
}

}  // namespace view
