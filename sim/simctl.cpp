// The control channel client. Blocking sockets with select() time-outs, which
// POSIX and Winsock share; only start-up, closing and error codes differ.
#include "sim/simctl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
// Sends text commands over a loopback TCP connection and hands back the answers as strings.
// Connect must succeed before Call, which writes one line and collects the answer through
// ReadLine; bytes received beyond a line wait in pending_ for the next read. Touch formats its
// command and goes through Call, whose own failures come back as text starting with "err
// channel:". ReadControlFile stands apart and reads a port number from a file.
static void CloseSocket(SocketHandle s) { closesocket(s); }
static bool StartSockets() {
  static bool started = false;
  if (!started) {
    WSADATA data;
    // Remembered only on success, so a failed start-up is tried again at the next Connect.
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  return started;
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
static void CloseSocket(SocketHandle s) { close(s); }
static bool StartSockets() { return true; }
#endif

namespace simctl {
namespace {

SocketHandle Handle(long long value) { return static_cast<SocketHandle>(value); }

// Waits until the socket is readable (or writable); false on time-out.
bool WaitFor(SocketHandle s, bool write, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval timeout;
  timeout.tv_sec = timeoutMs / 1000;
  // The microseconds hold only the part below a second: 2500 ms becomes 2 s and 500000 us.
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  // POSIX wants the highest descriptor plus one here; Winsock ignores this argument.
  int ready = select(static_cast<int>(s) + 1, write ? nullptr : &set, write ? &set : nullptr,
                     nullptr, &timeout);
  // A select error is negative, so callers see it as a time-out too.
  return ready > 0;
}

}  // namespace

Client::~Client() { Close(); }

void Client::Close() {
  if (socket_ != kNoSocket) CloseSocket(Handle(socket_));
  socket_ = kNoSocket;
  // Leftover bytes of the old connection would otherwise be read as the first answer on the next
  // one.
  pending_.clear();
}

bool Client::Connect(int port, int timeoutMs) {
  // The old connection goes first, so after a failed Connect the client is unconnected, not still
  // on the former port.
  Close();
  if (!StartSockets()) return false;
  SocketHandle s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#ifdef _WIN32
  if (s == INVALID_SOCKET) return false;
#else
  if (s < 0) return false;
#endif
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A loopback connect completes or fails at once; the time-out only guards
  // against a listener that never accepts.
  (void)timeoutMs;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseSocket(s);
    return false;
  }
  int yes = 1;
  // Without this, a short command could be held back until earlier data is acknowledged.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  socket_ = static_cast<long long>(s);
  return true;
}

bool Client::ReadLine(std::string* line, int timeoutMs) {
  while (true) {
    // One recv may bring several lines, so the buffer is searched before waiting; otherwise a line
    // already here could end in a time-out.
    std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line->empty() && (*line)[line->size() - 1] == '\r') line->erase(line->size() - 1);
      return true;
    }
    // The time-out applies to each wait, not to the whole line. On failure a partial line stays in
    // pending_.
    if (!WaitFor(Handle(socket_), false, timeoutMs)) return false;
    char data[4096];
    int n = static_cast<int>(recv(Handle(socket_), data, sizeof data, 0));
    // Zero means the other side has closed the connection, a negative value an error.
    if (n <= 0) return false;
    pending_.append(data, static_cast<std::size_t>(n));
  }
}

std::string Client::Call(const std::string& command, int timeoutMs) {
  if (socket_ == kNoSocket) return "err channel: not connected";
  std::string text = command + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    if (!WaitFor(Handle(socket_), true, timeoutMs)) return "err channel: send timed out";
    int n = static_cast<int>(send(Handle(socket_), text.data() + sent,
                                  static_cast<int>(text.size() - sent), 0));
    if (n <= 0) return "err channel: send failed";
    // send may take only part of the text, so the loop goes on from where it stopped.
    sent += static_cast<std::size_t>(n);
  }
  std::string line;
  if (!ReadLine(&line, timeoutMs)) return "err channel: no answer";
  // Any other first line is the whole answer, returned without its line end. A list keeps its
  // header and line ends but loses the closing dot: "ok list\na\nb\n".
  if (line != "ok list") return line;
  std::string answer = line + "\n";
  while (true) {
    if (!ReadLine(&line, timeoutMs)) return "err channel: list cut short";
    if (line == ".") return answer;
    answer += line + "\n";
  }
}

std::string Client::Touch(int port, double x, double y, double z, double i, double j, double k,
                          const TouchMotion& motion, double* pressMs) {
  // %.17g: armsim reads back the very doubles given.
  char command[512];
  std::snprintf(command, sizeof command,
                "touch COM%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %ld %ld", port, x, y, z,
                i, j, k, motion.distanceMm, motion.speedMmPerS, motion.dwellMs, motion.holdMs);
  // The C library writes its locale's decimal point; armsim reads '.'.
  for (char* c = command; *c; ++c)
    if (*c == ',') *c = '.';
  std::string answer = Call(command);
  // "ok 1250" stores 1250; with any other answer *pressMs keeps its old value.
  if (pressMs && answer.compare(0, 3, "ok ") == 0) *pressMs = std::atof(answer.c_str() + 3);
  return answer;
}

int ReadControlFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  int port = 0;
  // An unreadable number gives 0, the same result as a file that cannot be opened.
  if (std::fscanf(file, "%d", &port) != 1) port = 0;
  std::fclose(file);
  return port;
}

}  // namespace simctl
