// The live view's web server on Boost.Beast: GET of a fixed set of files
// and of /events, the page's stream. One thread runs every connection
// asynchronously; the streams take what changed from the feed when the
// feed wakes them: at once for an urgent change (a point, the link's
// state), at the page's update rate for the rest. No timer of its own: an
// idle view costs nothing, and each update is one wake.
#include "server/view/http_view.h"

#include <winsock2.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kIdle = std::chrono::seconds(30);                 // a request or a write that takes longer ends
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxStreams = 8;

// The page's files: its own and three.js from Debian's package.
const struct {
    const char *Target, *File, *Type;
} kFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/view.js", "view.js", "text/javascript; charset=utf-8"},
    {"/view.css", "view.css", "text/css; charset=utf-8"},
    {"/three.min.js", "three.min.js", "text/javascript; charset=utf-8"},
    {"/OrbitControls.js", "OrbitControls.js", "text/javascript; charset=utf-8"},
};

// What the page may load and where it may connect: its own origin only.
constexpr const char *kPolicy =
    "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'; form-action 'none'";

// A name the loopback address is reached by, with or without a port.
bool LoopbackName(std::string host)
{
    if (!host.empty() && host[0] == '[')
        host = host.substr(0, host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    return host == "localhost" || host == "[::1]" || host.compare(0, 4, "127.") == 0;
}

}  // namespace

struct HttpView::Impl {
    struct Connection;
    struct File {
        std::string Body, Type;
    };

    explicit Impl(view::Feed &f) : feed(f), acceptor(io) {}

    view::Feed &feed;
    net::io_context io;
    tcp::acceptor acceptor;
    bool loopback = true;
    std::map<std::string, File> files;
    std::vector<std::weak_ptr<Connection>> connections;
    // The open pages' streams, held here between their writes.
    std::vector<std::shared_ptr<Connection>> streams;
    std::thread thread;
    std::atomic<bool> running{false};

    void Accept();
    void Wake();
    void Offer(bool withPosition);
    void Prune();
};

struct HttpView::Impl::Connection : std::enable_shared_from_this<Connection> {
    Connection(Impl &v, tcp::socket socket) : view(v), stream(std::move(socket)) {}

    Impl &view;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    // The stream's state once the request was for /events.
    std::unique_ptr<http::response<http::empty_body>> head;
    std::unique_ptr<http::response_serializer<http::empty_body>> serializer;
    view::Feed::Cursor cursor;
    std::string out;
    bool streaming = false, writing = false;
    std::chrono::steady_clock::time_point writeBegan;

    void Read()
    {
        request = {};
        stream.expires_after(kIdle);
        http::async_read(stream, buffer, request,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
    }

    void OnRequest(beast::error_code ec)
    {
        if (ec)
            return Close();
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Respond(http::status::method_not_allowed, "The view is read-only: GET only.\n", "text/plain");
        // A page of another site that reached the loopback address through
        // a name of its own is no page of ours.
        if (view.loopback && !LoopbackName(std::string(request[http::field::host])))
            return Respond(http::status::forbidden, "The view answers its loopback address only.\n", "text/plain");
        std::string target(request.target());
        target = target.substr(0, target.find('?'));
        if (target == "/events" && request.method() == http::verb::get)
            return StartStream();
        if (target == "/events")
            return Respond(http::status::ok, "", "text/event-stream; charset=utf-8");
        auto file = view.files.find(target);
        if (file == view.files.end())
            return Respond(http::status::not_found, "No such page.\n", "text/plain");
        Respond(http::status::ok, file->second.Body, file->second.Type);
    }

    template <class Response> void Headers(Response &r)
    {
        r.set(http::field::server, "cmmserver");
        r.set(http::field::cache_control, "no-store");
        r.set("X-Content-Type-Options", "nosniff");
        r.set("Content-Security-Policy", kPolicy);
        r.set("Referrer-Policy", "no-referrer");
    }

    void Respond(http::status status, const std::string &body, const std::string &type)
    {
        auto r = std::make_shared<http::response<http::string_body>>(status, request.version());
        Headers(*r);
        r->set(http::field::content_type, type);
        r->keep_alive(request.keep_alive());
        if (request.method() != http::verb::head)
            r->body() = body;
        r->prepare_payload();
        if (request.method() == http::verb::head)
            r->content_length(body.size());
        stream.expires_after(kIdle);
        http::async_write(stream, *r, [self = shared_from_this(), r](beast::error_code ec, size_t) {
            if (ec || !r->keep_alive())
                return self->Close();
            self->Read();
        });
    }

    void StartStream()
    {
        view.Prune();
        if (view.streams.size() >= kMaxStreams)
            return Respond(http::status::service_unavailable, "Too many pages open.\n", "text/plain");
        streaming = true;
        head.reset(new http::response<http::empty_body>(http::status::ok, request.version()));
        Headers(*head);
        head->set(http::field::content_type, "text/event-stream; charset=utf-8");
        head->keep_alive(false);
        head->chunked(true);
        serializer.reset(new http::response_serializer<http::empty_body>(*head));
        stream.expires_after(kIdle);
        http::async_write_header(stream, *serializer, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->Close();
            self->view.streams.push_back(self);
            // The page tries again a second after the stream breaks.
            self->Send("retry: 1000\n\n" + self->view.feed.Since(self->cursor, true));
            self->view.feed.Arm();
        });
    }

    // What changed since this stream's last write, unless one is under way.
    void Offer(bool withPosition)
    {
        if (streaming && !writing)
            Send(view.feed.Since(cursor, withPosition));
    }

    void Send(std::string text)
    {
        if (text.empty())
            return;
        out = std::move(text);
        writing = true;
        // No timer on a stream's writes, which come 30 times a second: a
        // page that takes nothing is found at the next wake (Stuck).
        stream.expires_never();
        writeBegan = std::chrono::steady_clock::now();
        net::async_write(stream, http::make_chunk(net::buffer(out)),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             self->writing = false;
                             if (ec)
                                 return self->Close();
                             // Urgent news that came during the write.
                             if (self->view.feed.Pending(self->cursor))
                                 self->Offer(false);
                         });
    }

    bool Stuck() const { return writing && std::chrono::steady_clock::now() - writeBegan > kIdle; }

    void Close()
    {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }
};

void HttpView::Impl::Accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec)
            return;  // closed: the view stops
        Prune();
        if (connections.size() < kMaxConnections) {
            auto c = std::make_shared<Connection>(*this, std::move(socket));
            connections.push_back(c);
            c->Read();
        }
        Accept();
    });
}

void HttpView::Impl::Prune()
{
    for (auto it = connections.begin(); it != connections.end();)
        it = it->expired() ? connections.erase(it) : std::next(it);
    for (auto it = streams.begin(); it != streams.end();) {
        if ((*it)->Stuck())
            (*it)->Close();  // a page that took nothing for kIdle is gone
        it = (*it)->stream.socket().is_open() ? std::next(it) : streams.erase(it);
    }
}

void HttpView::Impl::Offer(bool withPosition)
{
    // A copy: a stream that fails closes, and leaves the list at the next prune.
    const std::vector<std::shared_ptr<Connection>> open = streams;
    for (const auto &s : open)
        s->Offer(withPosition);
}

// The feed's wake, posted from the server's thread.
void HttpView::Impl::Wake()
{
    Prune();
    if (!running || streams.empty())
        return;  // no page: the next one arms it again
    feed.Arm();
    Offer(true);
}

HttpView::HttpView(view::Feed &feed) : impl_(new Impl(feed)) {}

HttpView::~HttpView() { Stop(); }

int HttpView::Listen(const std::string &host, int port, const std::string &folder)
{
    for (const auto &f : kFiles) {
        std::ifstream in(folder + "\\" + f.File, std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        if (!in || body.str().empty()) {
            std::fprintf(stderr, "cmmserver: the view's file %s\\%s is missing\n", folder.c_str(), f.File);
            return 1;
        }
        impl_->files[f.Target] = {body.str(), f.Type};
    }
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(host, ec);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // Another program on the port is refused, not shared.
        BOOL exclusive = TRUE;
        setsockopt(impl_->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char *>(&exclusive), sizeof exclusive);
        impl_->acceptor.bind(endpoint, ec);
    }
    if (!ec)
        impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        if (ec == net::error::address_in_use)
            std::fprintf(stderr, "cmmserver: the view's %s:%d is in use by another program\n", host.c_str(), port);
        else
            std::fprintf(stderr, "cmmserver: cannot listen for the view on %s:%d (%s)\n", host.c_str(), port,
                         ec.message().c_str());
        return 4;
    }
    impl_->loopback = address.is_loopback();
    return 0;
}

int HttpView::Port() const
{
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void HttpView::Start()
{
    Impl *v = impl_.get();
    v->running = true;
    v->feed.OnUrgent([v] { net::post(v->io, [v] { v->Wake(); }); });
    v->Accept();
    v->thread = std::thread([v] { v->io.run(); });
}

void HttpView::Stop()
{
    Impl *v = impl_.get();
    if (!v->thread.joinable())
        return;
    v->feed.OnUrgent(nullptr);
    // Everything closed on the view's own thread; its handlers then end
    // with nothing left to wait for, and so does the thread.
    net::post(v->io, [v] {
        v->running = false;
        beast::error_code ignored;
        v->acceptor.close(ignored);
        for (auto &weak : v->connections)
            if (auto c = weak.lock())
                c->Close();
        v->streams.clear();
    });
    v->thread.join();
}

std::string PeerAddress(SOCKET s)
{
    sockaddr_in peer = {};
    int length = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return "?";
    return std::string(inet_ntoa(peer.sin_addr)) + ":" + std::to_string(ntohs(peer.sin_port));
}
