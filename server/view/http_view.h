// The live view's web server: the page's files, read once from beside
// cmmserver.exe, and one stream of Server-Sent Events per open page, fed
// from the feed. Boost.Beast serves it on one thread of its own, which
// reads only the feed: it never calls the driver and never waits for the
// server's thread. Nothing it receives changes the arm or the session.
#pragma once

#include <winsock2.h>

#include <memory>
#include <string>

#include "server/view/feed.h"

class HttpView {
public:
    explicit HttpView(view::Feed &feed);
    ~HttpView();

    // Reads the page's files from folder and listens on host:port (port 0
    // takes a free one). 0, or the exit status: 4 when the address cannot
    // be listened on, 1 when a file is missing; the reason on stderr.
    int Listen(const std::string &host, int port, const std::string &folder);
    int Port() const;
    void Start();
    // Ends every page's stream and the thread; called on the thread that
    // writes the feed.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "ADDRESS:PORT" of a connected socket's far end.
std::string PeerAddress(SOCKET s);
