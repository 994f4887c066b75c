// armsim's event loop and control channel. Every port is a pseudo-terminal
// whose bytes pass through the bit-level line model in both directions;
// timers (arrival of paced bytes, idle gaps, latencies, switches) are plain
// deadlines folded into one ppoll timeout.
#include "sim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace armsim {
namespace {

constexpr std::size_t kMaxOutbound = 1 << 16;

std::int64_t RealNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::Controller: return "controller";
    case Role::Silent: return "silent";
    case Role::None: break;
  }
  return "none";
}

long BaudOf(speed_t speed) {
  static const struct { speed_t speed; long baud; } kTable[] = {
      {B50, 50},       {B75, 75},       {B110, 110},       {B134, 134},     {B150, 150},
      {B200, 200},     {B300, 300},     {B600, 600},       {B1200, 1200},   {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},   {B9600, 9600},     {B19200, 19200}, {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  for (const auto& entry : kTable)
    if (entry.speed == speed) return entry.baud;
  return 9600;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) return false;
  bool ok = std::fputs(text.c_str(), file) >= 0;
  ok = std::fclose(file) == 0 && ok;
  return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The text after the first count words, as typed.
std::string RestAfter(const std::string& line, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t w = 0; w < count; ++w) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  if (i < line.size()) ++i;  // one separator
  return i < line.size() ? line.substr(i) : std::string();
}

bool Number(const std::string& word, double* value) {
  char* end = nullptr;
  *value = std::strtod(word.c_str(), &end);
  return !word.empty() && *end == '\0' && std::isfinite(*value);
}

bool Integer(const std::string& word, long* value) {
  char* end = nullptr;
  *value = std::strtol(word.c_str(), &end, 0);
  return !word.empty() && *end == '\0';
}

bool Switch(const std::string& word, bool* value) {
  if (word == "on" || word == "1") return *value = true, true;
  if (word == "off" || word == "0") return *value = false, true;
  return false;
}

int PortNumber(const std::string& word) {
  std::string digits = word;
  if (digits.size() > 3 && (digits.compare(0, 3, "COM") == 0 || digits.compare(0, 3, "com") == 0))
    digits = digits.substr(3);
  if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '4') return digits[0] - '0';
  return 0;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

std::int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string Escape(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\\') text += "\\\\";
    else if (c == '\r') text += "\\r";
    else if (c == '\n') text += "\\n";
    else if (c == '\t') text += "\\t";
    else if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
    else text += Format("\\x%02x", c);
  }
  return text;
}

bool Unescape(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *bytes += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *bytes += '\\'; break;
      case 'r': *bytes += '\r'; break;
      case 'n': *bytes += '\n'; break;
      case 't': *bytes += '\t'; break;
      case 's': *bytes += ' '; break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        char hex[3] = {text[i + 1], text[i + 2], 0};
        char* end = nullptr;
        long value = std::strtol(hex, &end, 16);
        if (*end != '\0') return false;
        *bytes += static_cast<char>(value);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

Simulator::Simulator(const Options& options) : options_(options) {
  for (int i = 0; i < 4; ++i) ports_[i].number = i + 1;
}

Simulator::~Simulator() {
  RemovePorts();
  for (Client& client : clients_) close(client.fd);
  if (listen_ >= 0) close(listen_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

std::string Simulator::PortPath(int number) const {
  return options_.portDir + "/COM" + std::to_string(number);
}

std::string Simulator::SlavePath(int number) const {
  return number >= 1 && number <= 4 ? ports_[number - 1].slavePath : std::string();
}

bool Simulator::Start(std::string* error) {
  startUs_ = NowUs();
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (options_.portDir.empty()) {
    *error = "no port folder (--port-dir)";
    return false;
  }
  mkdir(options_.portDir.c_str(), 0755);
  // Links left by an armsim that was killed point at nothing of ours.
  for (int n = 1; n <= 4; ++n) MarkAbsent(n);
  for (Port& port : ports_) {
    port.pacing = options_.pacing;
    port.controller.latencyUs = static_cast<std::int64_t>(options_.latencyMs) * 1000;
    port.controller.motion.startUs = startUs_;
    port.controller.temperature.startUs = startUs_;
    port.controller.powerUp.line = options_.controllerLine;
    port.controller.live = port.controller.powerUp;
  }
  if (options_.scenario == "one" || options_.scenario == "demo" || options_.scenario == "chaos") {
    Port& com1 = ports_[0];
    if (options_.scenario == "demo") {
      com1.controller.motion.path = true;
      com1.controller.demoButtons = true;
    }
    if (!SetRole(com1, Role::Controller, error)) return false;
    if (options_.scenario == "chaos") {
      const std::uint64_t seed = options_.seedGiven
                                     ? options_.seed
                                     : static_cast<std::uint64_t>(RealNs()) ^
                                           static_cast<std::uint64_t>(getpid());
      StartChaos(com1, seed, NowUs());
    }
  } else if (options_.scenario != "empty") {
    *error = "unknown scenario " + options_.scenario + " (empty, one, demo or chaos)";
    return false;
  }
  if (options_.controlPort >= 0) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int yes = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(options_.controlPort));
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 16) != 0) {
      *error = std::string("control port: ") + std::strerror(errno);
      return false;
    }
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    controlPort_ = ntohs(address.sin_port);
    if (!options_.controlFile.empty() &&
        !WriteFileAtomically(options_.controlFile, std::to_string(controlPort_) + "\n")) {
      *error = "cannot write " + options_.controlFile;
      return false;
    }
  }
  return true;
}

void Simulator::Stop() {
  char byte = 1;
  if (wake_[1] >= 0) {
    ssize_t written = write(wake_[1], &byte, 1);
    (void)written;
  }
}

void Simulator::RemovePorts() {
  for (Port& port : ports_) Unplug(port);
  for (int n = 1; n <= 4; ++n) unlink(PortPath(n).c_str());
}

// --- ports ------------------------------------------------------------------

bool Simulator::Plug(Port& port, std::string* error) {
  if (port.master >= 0) return true;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = std::string("pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return false;
  }
  char name[64];
  if (ptsname_r(master, name, sizeof name) != 0) {
    *error = "ptsname failed";
    close(master);
    return false;
  }
  int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    *error = std::string("open ") + name + ": " + std::strerror(errno);
    close(master);
    return false;
  }
  termios tio;
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tcsetattr(slave, TCSANOW, &tio);
  std::string link = PortPath(port.number);
  std::string temp = options_.portDir + "/.COM" + std::to_string(port.number) + ".new";
  unlink(temp.c_str());
  if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
    *error = "cannot publish " + link + ": " + std::strerror(errno);
    unlink(temp.c_str());
    close(slave);
    close(master);
    return false;
  }
  port.master = master;
  port.slave = slave;
  port.slavePath = name;
  port.ptsNumber = std::atoi(name + std::strlen("/dev/pts/"));
  port.createdRealNs = RealNs();
  port.recordMtimeNs = -1;
  port.recordValid = false;
  port.inbound.clear();
  port.outbound.clear();
  port.replies.clear();
  port.reader.Clear();
  if (options_.verbose) std::fprintf(stderr, "armsim: COM%d -> %s\n", port.number, name);
  return true;
}

// A port that holds nothing must not open. A missing path is not enough:
// Wine then falls back to its default device for the name (COM1 becomes
// /dev/ttyS0, the machine's own serial line). A link to this folder exists
// but cannot be opened as a file, so the open fails and nothing falls back.
void Simulator::MarkAbsent(int number) {
  std::string link = PortPath(number);
  std::string temp = options_.portDir + "/.COM" + std::to_string(number) + ".none";
  unlink(temp.c_str());
  if (symlink(".", temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
    unlink(temp.c_str());
    unlink(link.c_str());
  }
}

void Simulator::Unplug(Port& port) {
  if (port.master < 0) return;
  MarkAbsent(port.number);
  close(port.master);
  close(port.slave);
  port.master = port.slave = -1;
  port.slavePath.clear();
  port.ptsNumber = -1;
  port.inbound.clear();
  port.outbound.clear();
  port.replies.clear();
  port.reader.Clear();
}

bool Simulator::SetRole(Port& port, Role role, std::string* error) {
  port.role = role;
  if (role == Role::None) {
    Unplug(port);
    return true;
  }
  port.plugged = true;
  return Plug(port, error);
}

// The driver's settings: the rig's record when there is a fresh one, else
// the baud rate of the pseudo-terminal with 8 n 1.
void Simulator::RefreshDriverLine(Port& port) {
  if (port.master < 0) return;
  if (!options_.lineDir.empty() && port.ptsNumber >= 0) {
    std::string path = options_.lineDir + "/pts" + std::to_string(port.ptsNumber);
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
      std::int64_t mtime =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
      // A record older than the pseudo-terminal was left by an earlier one.
      bool fresh = mtime >= port.createdRealNs - 50000000;
      if (mtime != port.recordMtimeNs || info.st_ino != port.recordInode) {
        port.recordMtimeNs = mtime;
        port.recordInode = info.st_ino;
        port.recordValid = false;
        if (fresh) {
          if (FILE* file = std::fopen(path.c_str(), "r")) {
            char text[128] = {0};
            std::size_t n = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            LineSettings line;
            if (ParseLineRecord(std::string(text, n), &line)) {
              port.driverLine = line;
              port.recordValid = true;
            }
          }
        }
      }
      if (port.recordValid) return;
    } else {
      port.recordMtimeNs = -1;
      port.recordValid = false;
    }
  }
  termios tio;
  if (tcgetattr(port.slave, &tio) == 0) {
    port.driverLine.baud = BaudOf(cfgetospeed(&tio));
    port.driverLine.dataBits = 8;
    port.driverLine.parity = 'n';
    port.driverLine.stopBits = 1;
  }
}

// A silent device hears whatever the driver sends; a controller hears it at
// its own settings.
LineSettings Simulator::ReceiverLine(const Port& port) const {
  return port.role == Role::Controller ? port.controller.live.line : port.driverLine;
}

// --- the line ---------------------------------------------------------------

void Simulator::OnReadable(Port& port, std::int64_t now) {
  std::uint8_t data[4096];
  while (port.master >= 0) {
    ssize_t n = read(port.master, data, sizeof data);
    if (n <= 0) break;
    RefreshDriverLine(port);
    LineSettings rx = ReceiverLine(port);
    std::vector<ReceivedByte> bytes =
        TransferBurst(data, static_cast<std::size_t>(n), port.driverLine, rx);
    std::int64_t start = port.pacing ? std::max(now, port.inboundFreeUs) : now;
    if (port.pacing)
      port.inboundFreeUs =
          start + static_cast<std::int64_t>(BurstDurationUs(static_cast<std::size_t>(n), port.driverLine));
    std::uint32_t errors = 0;
    for (const ReceivedByte& byte : bytes) {
      bool error = byte.framingError || byte.parityError;
      errors += error;
      std::int64_t at = port.pacing ? start + static_cast<std::int64_t>(byte.atUs) : now;
      port.inbound.push_back({byte.value, error, at});
    }
    port.controller.live.counters[6] += errors;
  }
}

void Simulator::Log(const Port& port, const ReceivedCommand& command, const char* outcome) {
  log_.push_back({command.atUs, port.number, port.driverLine, outcome, command.kind, command.text});
  if (log_.size() > 100000) log_.erase(log_.begin(), log_.begin() + 10000);
  if (options_.verbose)
    std::fprintf(stderr, "armsim: COM%d %s %s %s\n", port.number, outcome,
                 CommandName(command.kind), Escape(command.text).c_str());
}

void Simulator::Process(Port& port, std::int64_t now) {
  if (port.master < 0) return;
  Controller& controller = port.controller;
  controller.Advance(now);
  if (port.chaos.on) ChaosStep(port, now);
  // The idle gap must outlast two characters at the driver's rate.
  std::int64_t twoChars =
      static_cast<std::int64_t>(2.0 * port.driverLine.FrameBits() * 1e6 / port.driverLine.baud);
  port.reader.SetGap(std::max(port.gapUs, twoChars));

  std::vector<ReceivedCommand> commands;
  while (!port.inbound.empty() && port.inbound.front().atUs <= now) {
    Port::TimedByte byte = port.inbound.front();
    port.inbound.pop_front();
    port.reader.Feed(byte.value, byte.error, byte.atUs, &commands);
  }
  if (port.inbound.empty()) port.reader.Idle(now, &commands);
  for (const ReceivedCommand& command : commands) {
    if (port.role != Role::Controller) {
      Log(port, command, "ignored");
      continue;
    }
    const char* outcome = command.corrupt ? "bad" : controller.Quiet(now) ? "quiet" : "handled";
    Log(port, command, outcome);
    controller.Handle(command, now, &port.replies);
  }
  std::stable_sort(port.replies.begin(), port.replies.end(),
                   [](const Reply& a, const Reply& b) { return a.atUs < b.atUs; });
  while (!port.replies.empty() && port.replies.front().atUs <= now) {
    std::string bytes = port.replies.front().bytes;
    port.replies.erase(port.replies.begin());
    SendReply(port, bytes, now);
  }
  Flush(port, now);
}

// Puts a reply on the wire: one-shot faults first, then the line model at
// the controller's settings towards the driver's.
void Simulator::SendReply(Port& port, std::string bytes, std::int64_t now) {
  RefreshDriverLine(port);
  LineSettings tx = port.controller.live.line;
  int chaosChunks = 0, chaosGapMs = 0;
  if (port.chaos.on) ChaosShape(port, &bytes, &chaosChunks, &chaosGapMs, &tx, now);
  OneShot shot;
  if (port.next.whenLength == 0 || port.next.whenLength == bytes.size()) {
    shot = port.next;
    port.next = OneShot();
  }
  if (chaosChunks > 1) {
    shot.chunks = chaosChunks;
    shot.chunkGapMs = chaosGapMs;
  }
  if (shot.garbled)
    for (std::size_t i = 1; i < bytes.size(); i += 3) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  if (shot.partial >= 0 && static_cast<std::size_t>(shot.partial) < bytes.size())
    bytes.resize(static_cast<std::size_t>(shot.partial));
  if (shot.oversized > 0) bytes += std::string(static_cast<std::size_t>(shot.oversized), '#');
  bytes = shot.stray + bytes;
  if (bytes.empty()) return;

  std::vector<ReceivedByte> received = TransferBurst(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), tx, port.driverLine);
  std::int64_t start = port.pacing ? std::max(now, port.outboundFreeUs) : now;
  if (port.pacing)
    port.outboundFreeUs = start + static_cast<std::int64_t>(BurstDurationUs(bytes.size(), tx));
  int chunks = shot.chunks > 1 ? shot.chunks : 1;
  for (std::size_t i = 0; i < received.size(); ++i) {
    std::int64_t at = port.pacing ? start + static_cast<std::int64_t>(received[i].atUs) : now;
    at += static_cast<std::int64_t>(i * static_cast<std::size_t>(chunks) / received.size()) *
          shot.chunkGapMs * 1000;
    port.outbound.push_back({received[i].value, false, at});
  }
  while (port.outbound.size() > kMaxOutbound) port.outbound.pop_front();
}

void Simulator::Flush(Port& port, std::int64_t now) {
  while (port.master >= 0 && !port.outbound.empty() && port.outbound.front().atUs <= now) {
    std::uint8_t data[4096];
    std::size_t n = 0;
    while (n < port.outbound.size() && n < sizeof data && port.outbound[n].atUs <= now) {
      data[n] = port.outbound[n].value;
      ++n;
    }
    ssize_t written = write(port.master, data, n);
    if (written <= 0) return;  // the driver's queue is full; poll says when
    port.outbound.erase(port.outbound.begin(), port.outbound.begin() + written);
  }
}

std::int64_t Simulator::NextDeadline(std::int64_t now) const {
  std::int64_t next = now + 1000000;
  for (const Port& port : ports_) {
    if (port.master < 0) continue;
    auto consider = [&](std::int64_t t) {
      if (t >= 0) next = std::min(next, t);
    };
    if (!port.inbound.empty()) consider(port.inbound.front().atUs);
    else consider(port.reader.Deadline());
    for (const Reply& reply : port.replies) consider(reply.atUs);
    // Bytes already due wait for POLLOUT, not for a time-out.
    if (!port.outbound.empty() && port.outbound.front().atUs > now)
      consider(port.outbound.front().atUs);
    consider(port.controller.NextEventUs());
    const Chaos& chaos = port.chaos;
    if (chaos.on && !chaos.active) consider(chaos.nextUs);
    if (chaos.on && chaos.active && chaos.untilUs > 0) consider(chaos.untilUs);
  }
  return std::max(next, now);
}

// --- loop -------------------------------------------------------------------

void Simulator::Run() {
  while (true) {
    std::int64_t now = NowUs();
    for (Port& port : ports_) Process(port, now);
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    if (listen_ >= 0) fds.push_back({listen_, POLLIN, 0});
    std::size_t firstClient = fds.size();
    for (const Client& client : clients_)
      fds.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
    std::size_t firstPort = fds.size();
    int portIndex[4];
    int watched = 0;
    for (int i = 0; i < 4; ++i) {
      if (ports_[i].master < 0) continue;
      bool blocked = !ports_[i].outbound.empty() && ports_[i].outbound.front().atUs <= now;
      fds.push_back({ports_[i].master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0});
      portIndex[watched++] = i;
    }
    std::int64_t wait = NextDeadline(now) - now;
    timespec timeout{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) break;
    now = NowUs();
    for (int w = 0; w < watched; ++w) {
      const pollfd& fd = fds[firstPort + static_cast<std::size_t>(w)];
      Port& port = ports_[portIndex[w]];
      if (fd.revents & POLLIN) OnReadable(port, now);
      if (fd.revents & POLLOUT) Flush(port, now);
    }
    for (std::size_t i = clients_.size(); i-- > 0;) {
      const pollfd& fd = fds[firstClient + i];
      if (fd.revents && !ServeClient(i)) {
        close(clients_[i].fd);
        clients_.erase(clients_.begin() + static_cast<long>(i));
      }
    }
    if (listen_ >= 0 && (fds[1].revents & POLLIN)) AcceptClient();
  }
  RemovePorts();
}

void Simulator::AcceptClient() {
  while (true) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    clients_.push_back({fd, std::string(), std::string()});
  }
}

// Reads what a client sent, answers each complete line; false when the
// client has gone.
bool Simulator::ServeClient(std::size_t index) {
  Client& client = clients_[index];
  char data[4096];
  while (true) {
    ssize_t n = read(client.fd, data, sizeof data);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    client.in.append(data, static_cast<std::size_t>(n));
    if (client.in.size() > (1 << 20)) return false;
  }
  std::size_t end;
  while ((end = client.in.find('\n')) != std::string::npos) {
    std::string line = client.in.substr(0, end);
    client.in.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Words(line).empty()) continue;
    if (Words(line)[0] == "quit") return false;
    client.out += Execute(line);
  }
  while (!client.out.empty()) {
    ssize_t n = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    client.out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

// --- control commands --------------------------------------------------------

std::string Simulator::Execute(const std::string& line) {
  std::vector<std::string> words = Words(line);
  if (words.empty()) return "err empty command\n";
  const std::string& verb = words[0];
  std::int64_t now = NowUs();
  std::string error;
  auto need = [&](std::size_t count) { return words.size() >= count; };
  auto portArg = [&](std::size_t at) -> Port* {
    int number = words.size() > at ? PortNumber(words[at]) : 0;
    return number ? &ports_[number - 1] : nullptr;
  };

  if (verb == "ping") return "ok armsim\n";
  if (verb == "time") return Format("ok %.3f\n", static_cast<double>(now) / 1000.0);
  if (verb == "help")
    return "ok list\nping\ntime\nports\nrole COMn controller|silent|none\nunplug COMn\n"
           "replug COMn\nset COMn KEY VALUES\nget COMn\nsilent COMn MS|on|off\n"
           "press COMn front|back MS\nnext COMn partial N|garbled|oversized N|stray TEXT|when LENGTH|"
           "chunks N GAPMS|clear\nchaos COMn\nlog [COMn]\nlog clear\nquit\n.\n";
  if (verb == "ports") {
    std::string out = "ok list\n";
    for (const Port& port : ports_)
      out += Format("COM%d %s %s %s %s\n", port.number, RoleName(port.role),
                    port.master >= 0 ? "plugged" : "unplugged",
                    port.slavePath.empty() ? "-" : port.slavePath.c_str(),
                    port.controller.live.line.Text().c_str());
    return out + ".\n";
  }
  if (verb == "log") {
    if (words.size() == 2 && words[1] == "clear") {
      log_.clear();
      return "ok\n";
    }
    int only = words.size() >= 2 ? PortNumber(words[1]) : 0;
    if (words.size() >= 2 && !only) return "err log [COMn] or log clear\n";
    std::string out = "ok list\n";
    for (const LogEntry& entry : log_) {
      if (only && entry.port != only) continue;
      out += Format("%.3f COM%d %s %s %s %s\n", static_cast<double>(entry.atUs) / 1000.0,
                    entry.port, entry.line.Text().c_str(), entry.outcome.c_str(),
                    CommandName(entry.kind), Escape(entry.text).c_str());
    }
    return out + ".\n";
  }

  Port* port = portArg(1);
  if (!port) return "err " + verb + ": unknown command or port\n";
  Controller& controller = port->controller;
  if (verb == "role" && need(3)) {
    Role role = words[2] == "controller" ? Role::Controller
                : words[2] == "silent"   ? Role::Silent
                : words[2] == "none"     ? Role::None
                                         : static_cast<Role>(-1);
    if (role != Role::Controller && role != Role::Silent && role != Role::None)
      return "err role: controller, silent or none\n";
    return SetRole(*port, role, &error) ? "ok\n" : "err " + error + "\n";
  }
  // An empty port has no cable to pull or to put back: both are refused.
  if ((verb == "unplug" || verb == "replug") && port->role == Role::None)
    return "err " + verb + ": the port holds nothing\n";
  if (verb == "unplug") {
    Unplug(*port);
    port->plugged = false;
    return "ok\n";
  }
  if (verb == "replug") {
    port->plugged = true;
    return Plug(*port, &error) ? "ok\n" : "err " + error + "\n";
  }
  if (verb == "get") return Describe(*port, now);
  if (verb == "chaos") return ChaosReport(*port);
  if (verb == "set" && need(4)) return SetKey(*port, words, line);
  if (verb == "silent" && need(3)) {
    long ms = 0;
    if (words[2] == "on") controller.SetSilent(-1);
    else if (words[2] == "off") controller.SetSilent(0);
    else if (Integer(words[2], &ms) && ms > 0) controller.SetSilent(now + ms * 1000);
    else return "err silent COMn MS|on|off\n";
    return "ok\n";
  }
  if (verb == "press" && need(4)) {
    long ms = 0;
    if (!Integer(words[3], &ms) || ms < 0) return "err press COMn front|back MS\n";
    if (words[2] == "front") controller.frontUntilUs = now + ms * 1000;
    else if (words[2] == "back") controller.backUntilUs = now + ms * 1000;
    else return "err press COMn front|back MS\n";
    return "ok\n";
  }
  if (verb == "next" && need(3)) {
    OneShot& next = port->next;
    long a = 0, b = 0;
    const std::string& what = words[2];
    if (what == "clear") next = OneShot();
    else if (what == "garbled") next.garbled = true;
    else if (what == "partial" && need(4) && Integer(words[3], &a) && a >= 0) next.partial = static_cast<int>(a);
    else if (what == "when" && need(4) && Integer(words[3], &a) && a > 0 && a <= 65536)
      next.whenLength = static_cast<std::size_t>(a);
    else if (what == "oversized" && need(4) && Integer(words[3], &a) && a > 0 && a <= 4096)
      next.oversized = static_cast<int>(a);
    else if (what == "stray" && need(4)) {
      if (!Unescape(RestAfter(line, 3), &next.stray)) return "err stray: bad escape\n";
    } else if (what == "chunks" && need(5) && Integer(words[3], &a) && Integer(words[4], &b) &&
               a >= 1 && a <= 1000 && b >= 0) {
      next.chunks = static_cast<int>(a);
      next.chunkGapMs = static_cast<int>(b);
    } else {
      return "err next COMn partial N|garbled|oversized N|stray TEXT|chunks N GAPMS|when LENGTH|clear\n";
    }
    return "ok\n";
  }
  return "err " + verb + ": unknown command or missing arguments\n";
}

// --- the misbehaving controller ----------------------------------------------

const char* DisturbanceName(Disturbance kind) {
  static const char* const kNames[kDisturbances] = {"garbage", "partial", "merged",
                                                    "oversized", "chunked", "stray",
                                                    "silence", "reset", "line"};
  return kNames[static_cast<int>(kind)];
}

namespace {

// Line noise that looks like replies as often as not: digits, signs,
// blanks and line ends half the time, any byte the other half.
std::string NoiseBytes(Chaos& chaos, std::int64_t count) {
  static const char kLookalike[] = " 0123456789+-.\r\n";
  std::string bytes;
  for (std::int64_t i = 0; i < count; ++i)
    bytes += chaos.Uniform(0, 1) ? kLookalike[chaos.Uniform(0, sizeof kLookalike - 2)]
                                 : static_cast<char>(chaos.Uniform(0, 255));
  return bytes;
}

}  // namespace

std::string Simulator::StartChaos(Port& port, std::uint64_t seed, std::int64_t now) {
  Chaos& chaos = port.chaos;
  chaos = Chaos();
  chaos.on = true;
  chaos.seed = seed;
  chaos.rng.seed(seed);
  chaos.nextUs = now + 1000000;  // a second of calm first: the stream gets going
  port.controller.serialSamples = true;
  std::fprintf(stderr, "armsim: COM%d chaos seed %llu\n", port.number,
               static_cast<unsigned long long>(seed));
  return Format("ok seed %llu\n", static_cast<unsigned long long>(seed));
}

void Simulator::EndDisturbance(Port& port, std::int64_t now) {
  Chaos& chaos = port.chaos;
  if (!chaos.active) return;
  if (chaos.current.kind == Disturbance::Line) {
    // Back at its own settings, the controller's transmitter starts afresh:
    // what it still held at the wrong ones (answers to the polls that its
    // noise brought, a slow rate's backlog) is dropped.
    port.outbound.clear();
    port.outboundFreeUs = now;
  }
  chaos.active = chaos.awaitingReply = false;
  chaos.untilUs = 0;
  chaos.current.endUs = now;
  chaos.current.endSerial = port.controller.sampleSerial;
  // Mostly a spell long enough for the stream to come back; now and then
  // the next one follows at once.
  chaos.current.quietUs = chaos.Uniform(0, 3) == 0 ? chaos.Uniform(0, 500000)
                                                   : chaos.Uniform(2000000, 4000000);
  chaos.nextUs = now + chaos.current.quietUs;
  chaos.events.push_back(chaos.current);
  if (chaos.events.size() > 100000) chaos.events.erase(chaos.events.begin());
}

// Starts the next disturbance when it is due, ends one that time ends.
void Simulator::ChaosStep(Port& port, std::int64_t now) {
  Chaos& chaos = port.chaos;
  Controller& controller = port.controller;
  if (chaos.active) {
    const Disturbance kind = chaos.current.kind;
    if (kind == Disturbance::Reset ? !controller.Resetting()
                                   : chaos.untilUs > 0 && now >= chaos.untilUs)
      EndDisturbance(port, now);
    return;
  }
  if (now < chaos.nextUs) return;
  const auto kind = static_cast<Disturbance>(chaos.Uniform(0, kDisturbances - 1));
  chaos.active = true;
  chaos.current = ChaosEvent();
  chaos.current.kind = kind;
  chaos.current.startUs = now;
  chaos.current.startSerial = controller.sampleSerial;
  chaos.counts[static_cast<int>(kind)] += 1;
  switch (kind) {
    case Disturbance::Silence: {
      const std::int64_t ms = chaos.Uniform(100, 3000);
      controller.SetSilent(now + ms * 1000);
      chaos.untilUs = now + ms * 1000;
      chaos.current.detail = Format("%lld ms", static_cast<long long>(ms));
      break;
    }
    case Disturbance::Reset: {
      // In the middle of the stream: what was still to go out is cut.
      controller.Reset(now);
      port.replies.clear();
      const std::size_t kept =
          static_cast<std::size_t>(chaos.Uniform(0, static_cast<std::int64_t>(port.outbound.size())));
      port.outbound.resize(kept);
      chaos.current.detail = Format("%zu bytes left", kept);
      break;
    }
    case Disturbance::Line: {
      do {
        chaos.wrongLine = ControllerSetting(kControllerBauds[chaos.Uniform(0, 5)],
                                            chaos.Uniform(0, 1) ? 'e' : 'n');
      } while (chaos.wrongLine == controller.live.line);
      const std::int64_t ms = chaos.Uniform(200, 2000);
      chaos.untilUs = now + ms * 1000;
      chaos.current.detail = Format("%s for %lld ms", chaos.wrongLine.Text().c_str(),
                                    static_cast<long long>(ms));
      break;
    }
    default:
      chaos.awaitingReply = true;
      break;
  }
}

// Shapes a reply on its way out as the disturbance under way asks.
void Simulator::ChaosShape(Port& port, std::string* bytes, int* chunks, int* gapMs,
                           LineSettings* tx, std::int64_t now) {
  Chaos& chaos = port.chaos;
  const bool carried = !chaos.carry.empty();
  *bytes = chaos.carry + *bytes;
  chaos.carry.clear();
  if (chaos.active && chaos.current.kind == Disturbance::Line) *tx = chaos.wrongLine;
  if (carried && chaos.active && chaos.current.kind == Disturbance::Merged) {
    EndDisturbance(port, now);
    return;
  }
  if (!chaos.active || !chaos.awaitingReply) return;
  const auto length = static_cast<std::int64_t>(bytes->size());
  std::string& detail = chaos.current.detail;
  switch (chaos.current.kind) {
    case Disturbance::Garbage:
      *bytes = NoiseBytes(chaos, chaos.Uniform(1, 2 * length));
      detail = Format("%zu bytes", bytes->size());
      break;
    case Disturbance::Partial:
      bytes->resize(static_cast<std::size_t>(chaos.Uniform(0, length - 1)));
      detail = Format("%zu of %lld bytes", bytes->size(), static_cast<long long>(length));
      break;
    case Disturbance::Merged: {
      // The rest goes out in front of the next reply, in one burst with it.
      const auto cut = static_cast<std::size_t>(chaos.Uniform(0, length - 1));
      chaos.carry = bytes->substr(cut);
      bytes->resize(cut);
      chaos.awaitingReply = false;
      detail = Format("cut after %zu of %lld bytes", cut, static_cast<long long>(length));
      return;  // ends when the rest has gone out
    }
    case Disturbance::Oversized: {
      const std::int64_t extra = chaos.Uniform(1, 400);
      *bytes += NoiseBytes(chaos, extra);
      detail = Format("%lld bytes more", static_cast<long long>(extra));
      break;
    }
    case Disturbance::Chunked:
      *chunks = static_cast<int>(chaos.Uniform(2, 8));
      *gapMs = static_cast<int>(chaos.Uniform(1, 600));
      detail = Format("%d pieces %d ms apart", *chunks, *gapMs);
      // Ends when its last piece has gone out.
      chaos.awaitingReply = false;
      chaos.untilUs = now + static_cast<std::int64_t>(*chunks - 1) * *gapMs * 1000 + 1;
      return;
    case Disturbance::Stray: {
      std::string stray = NoiseBytes(chaos, chaos.Uniform(1, 16));
      *bytes = stray + *bytes;
      detail = Format("%zu bytes", stray.size());
      break;
    }
    default:
      return;
  }
  EndDisturbance(port, now);
}

// chaos COMn: the seed, the serial, the count of each kind and every
// disturbance that has ended.
std::string Simulator::ChaosReport(const Port& port) const {
  const Chaos& chaos = port.chaos;
  std::string out = "ok list\n";
  out += chaos.on ? Format("seed %llu\n", static_cast<unsigned long long>(chaos.seed))
                  : std::string("seed off\n");
  out += Format("serial %llu\n", static_cast<unsigned long long>(port.controller.sampleSerial));
  for (int i = 0; i < kDisturbances; ++i)
    out += Format("count %s %llu\n", DisturbanceName(static_cast<Disturbance>(i)),
                  static_cast<unsigned long long>(chaos.counts[i]));
  for (const ChaosEvent& e : chaos.events)
    out += Format("event %.3f %.3f %s %llu %llu %lld %s\n", static_cast<double>(e.startUs) / 1000.0,
                  static_cast<double>(e.endUs) / 1000.0, DisturbanceName(e.kind),
                  static_cast<unsigned long long>(e.startSerial),
                  static_cast<unsigned long long>(e.endSerial),
                  static_cast<long long>(e.quietUs / 1000), e.detail.c_str());
  return out + ".\n";
}

std::string Simulator::Describe(const Port& port, std::int64_t now) const {
  const Controller& c = port.controller;
  const ArmSettings& s = c.live;
  std::string out = "ok list\n";
  out += Format("role %s\n", RoleName(port.role));
  out += Format("plugged %d\n", port.master >= 0);
  out += Format("slave %s\n", port.slavePath.empty() ? "-" : port.slavePath.c_str());
  out += Format("line %ld %c\n", s.line.baud, s.line.parity);
  out += Format("driver %s\n", port.driverLine.Text().c_str());
  out += Format("quiet %d\n", c.Quiet(now));
  out += Format("pacing %s\n", port.pacing ? "on" : "off");
  out += Format("latency %lld\n", static_cast<long long>(c.latencyUs / 1000));
  // The path's time origin on the clock of `time`, in microseconds: a sample
  // on a path tells when it was made.
  out += Format("motionstart %lld\n", static_cast<long long>(c.motion.startUs));
  out += Format("gap %lld\n", static_cast<long long>(port.gapUs / 1000));
  out += Format("switchdelay %lld\n", static_cast<long long>(c.switchDelayUs / 1000));
  out += Format("switching %s\n", c.switching == Controller::Switching::On    ? "on"
                                  : c.switching == Controller::Switching::Off ? "off"
                                                                              : "hang");
  out += Format("resetquiet %lld\n", static_cast<long long>(c.resetQuietUs / 1000));
  out += Format("caldelay %lld\n", static_cast<long long>(c.calibrationDelayUs / 1000));
  const double* p = c.motion.point;
  out += Format("point %g %g %g %g %g %g\n", p[0], p[1], p[2], p[3], p[4], p[5]);
  const double* a = c.motion.angles;
  out += Format("angles %g %g %g %g %g %g %g\n", a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  out += Format("path %s\n", c.motion.path ? "on" : "off");
  out += Format("buttons %d\n", c.Buttons(now));
  out += Format("demo %s\n", c.demoButtons ? "on" : "off");
  out += Format("status sample %u\nstatus info %u\nstatus cal %u\nstatus stats %d\n",
                s.sampleStatus, s.infoStatus, s.outcome.status, s.statsStatus);
  out += Format("temperature %g\n", c.temperature.At(now));
  out += Format("identity %s\ncaldate %s\nversion %d\nscale %g\n", s.identity.c_str(),
                s.calDate.c_str(), s.version, s.unitScale);
  for (int i = 0; i < 4; ++i)
    out += Format("probe %d %g %g %g\n", i, s.probes[i][0], s.probes[i][1], s.probes[i][2]);
  for (int i = 0; i < 4; ++i) out += Format("calerror %g %d\n", s.calErrors[i], i);
  out += Format("current %d\n", s.currentProbe);
  const double* f = s.further;
  out += Format("further %g %g %g %g %g %g\n", f[0], f[1], f[2], f[3], f[4], f[5]);
  out += Format("aux %d\nlength %g\nendstop %d\nbeeps %d\ntones %d %d\nvolume %d\n", s.aux,
                s.probeLength, s.endStop, s.beeps, s.backTone, s.frontTone, s.volume);
  out += Format("tone %d %d\nsphere %g\ndmode %d\n", s.lastToneHz, s.lastToneMs, s.sphereDistance,
                s.dMode);
  const CalibrationOutcome& o = s.outcome;
  out += Format("calibration %u %g %g %g %g\n", o.status, o.error, o.x, o.y, o.z);
  out += Format("errors %zu\n", s.errors.size());
  out += "counters";
  for (std::uint32_t counter : s.counters) out += Format(" 0x%x", counter);
  out += Format("\naxes %d\nmarker %c\n", s.axes, s.marker);
  out += c.serialSamples || port.chaos.on
             ? Format("chaos %s\n", port.chaos.on ? std::to_string(port.chaos.seed).c_str() : "off")
             : std::string("chaos off\n");
  out += s.answerText ? "answer " + Escape(s.textAnswer) + "\n" : std::string("answer none\n");
  return out + ".\n";
}

// set COMn KEY VALUES: controller settings go to the power-up state and the
// live state alike, so a reset keeps what the scenario set.
std::string Simulator::SetKey(Port& port, const std::vector<std::string>& words,
                              const std::string& line) {
  Controller& c = port.controller;
  const std::string& key = words[2];
  std::vector<double> values;
  bool numeric = true;
  for (std::size_t i = 3; i < words.size(); ++i) {
    double value;
    numeric = numeric && Number(words[i], &value);
    values.push_back(numeric ? value : 0.0);
  }
  const std::size_t count = words.size() - 3;
  auto wrong = [&](const char* usage) { return Format("err set COMn %s %s\n", key.c_str(), usage); };
  auto whole = [](double v) { return std::floor(v) == v; };
  const ArmSettings liveBefore = c.live, powerUpBefore = c.powerUp;
  auto apply = [&](auto change) {
    change(c.live);
    change(c.powerUp);
  };
  std::int64_t now = NowUs();
  bool flag = false;
  long integer = 0;

  if (key == "line") {
    if (count != 2) return wrong("BAUD n|e");
    LineSettings next = ControllerSetting(std::atol(words[3].c_str()), words[4][0]);
    if (words[4].size() != 1 || !IsControllerSetting(next)) return wrong("BAUD n|e (4800..115200)");
    apply([&](ArmSettings& s) { s.line = next; });
  } else if (key == "pacing") {
    if (count != 1 || !Switch(words[3], &flag)) return wrong("on|off");
    port.pacing = flag;
  } else if (key == "latency" || key == "gap" || key == "switchdelay" || key == "resetquiet" ||
             key == "caldelay") {
    if (count != 1 || !numeric || values[0] < 0 || values[0] > 600000) return wrong("MS");
    std::int64_t us = static_cast<std::int64_t>(values[0] * 1000);
    if (key == "latency") c.latencyUs = us;
    else if (key == "gap") port.gapUs = us;
    else if (key == "switchdelay") c.switchDelayUs = us;
    else if (key == "resetquiet") c.resetQuietUs = us;
    else c.calibrationDelayUs = us;
  } else if (key == "switching") {
    if (count != 1) return wrong("on|off|hang");
    if (words[3] == "hang") {
      c.switching = Controller::Switching::Hang;
    } else if (Switch(words[3], &flag)) {
      c.switching = flag ? Controller::Switching::On : Controller::Switching::Off;
    } else {
      return wrong("on|off|hang");
    }
  } else if (key == "point") {
    if (count < 3 || count > 6 || !numeric) return wrong("X Y Z [V4 V5 V6]");
    for (std::size_t i = 0; i < count; ++i) c.motion.point[i] = values[i];
    c.motion.path = false;
  } else if (key == "angles") {
    if (count < 1 || count > 7 || !numeric) return wrong("A1 .. A7");
    for (std::size_t i = 0; i < count; ++i) c.motion.angles[i] = values[i];
  } else if (key == "path") {
    if (count == 1 && Switch(words[3], &flag)) {
      c.motion.path = flag;
    } else if (count == 6 && words[3] == "circle") {
      double v[5];
      for (int i = 0; i < 5; ++i)
        if (!Number(words[4 + i], &v[i])) return wrong("on|off|circle CX CY CZ RADIUS PERIOD_S");
      c.motion.centre[0] = v[0];
      c.motion.centre[1] = v[1];
      c.motion.centre[2] = v[2];
      c.motion.radius = v[3];
      c.motion.periodS = v[4];
      c.motion.path = true;
      c.motion.startUs = now;
    } else {
      return wrong("on|off|circle CX CY CZ RADIUS PERIOD_S");
    }
  } else if (key == "buttons") {
    if (count != 1 || !Integer(words[3], &integer) || integer < 0 || integer > 3) return wrong("0..3 (1 BACK, 2 FRONT)");
    c.buttons = static_cast<int>(integer);
  } else if (key == "demo") {
    if (count != 1 || !Switch(words[3], &flag)) return wrong("on|off");
    c.demoButtons = flag;
  } else if (key == "status" || key == "fault") {
    if (count < 2) return wrong("sample|info|cal|stats VALUE");
    long v = 0, sub = 0;
    if (!Integer(words[4], &v) || (count == 3 && !Integer(words[5], &sub)) || count > 3)
      return wrong("sample|info|cal|stats VALUE [SUBCODE]");
    if (key == "fault") {
      if (v < 0 || v > 63 || sub < 0 || sub > 3905) return wrong("sample|info|cal CODE [SUBCODE]");
      v = (v << 2) | (sub << 8);
    }
    const std::string& which = words[3];
    if (which == "stats" && key == "status") {
      if (v < -99999 || v > 999999) return wrong("stats -99999..999999");
      apply([&](ArmSettings& s) { s.statsStatus = static_cast<int>(v); });
    } else {
      if (v < 0 || v > 999999) return wrong("sample|info|cal 0..999999");
      std::uint32_t word = static_cast<std::uint32_t>(v);
      if (which == "sample") apply([&](ArmSettings& s) { s.sampleStatus = word; });
      else if (which == "info") apply([&](ArmSettings& s) { s.infoStatus = word; });
      else if (which == "cal") apply([&](ArmSettings& s) { s.outcome.status = word; });
      else return wrong("sample|info|cal|stats VALUE");
    }
  } else if (key == "temperature") {
    Temperature& t = c.temperature;
    t.startUs = now;
    if (count == 1 && numeric) {
      t.mode = Temperature::Constant;
      t.value = values[0];
    } else if (count == 3 && words[3] == "ramp" && Number(words[4], &t.value) &&
               Number(words[5], &t.perMinute)) {
      t.mode = Temperature::Ramp;
    } else if (count >= 3 && words[3] == "list" && Number(words[4], &t.intervalMs)) {
      t.list.clear();
      for (std::size_t i = 5; i < words.size(); ++i) {
        double v;
        if (!Number(words[i], &v)) return wrong("list INTERVAL_MS T1 T2 ...");
        t.list.push_back(v);
      }
      t.mode = Temperature::List;
    } else {
      return wrong("VALUE | ramp START PER_MINUTE | list INTERVAL_MS T1 T2 ...");
    }
  } else if (key == "identity" || key == "caldate") {
    if (count != 1) return wrong("WORD (no blanks, at most 31 characters)");
    if (key == "identity") apply([&](ArmSettings& s) { s.identity = words[3]; });
    else apply([&](ArmSettings& s) { s.calDate = words[3]; });
  } else if (key == "version") {
    if (count != 1 || !Integer(words[3], &integer) || integer < 0 || integer > 999) return wrong("0..999");
    apply([&](ArmSettings& s) { s.version = static_cast<int>(integer); });
  } else if (key == "scale") {
    if (count != 1 || !numeric) return wrong("VALUE");
    apply([&](ArmSettings& s) { s.unitScale = values[0]; });
  } else if (key == "probe") {
    if (count != 4 || !numeric || values[0] < 0 || values[0] > 3 || !whole(values[0])) return wrong("0..3 X Y Z");
    int i = static_cast<int>(values[0]);
    apply([&](ArmSettings& s) {
      for (int a = 0; a < 3; ++a) s.probes[i][a] = values[1 + static_cast<std::size_t>(a)];
    });
  } else if (key == "calerror") {
    if (count < 1 || count > 2 || !numeric) return wrong("VALUE [PROBE]");
    int i = count == 2 ? static_cast<int>(values[1]) : c.live.currentProbe;
    if (i < 0 || i > 3) return wrong("VALUE [0..3]");
    apply([&](ArmSettings& s) { s.calErrors[i] = values[0]; });
  } else if (key == "current") {
    if (count != 1 || !Integer(words[3], &integer) || integer < -9 || integer > 99) return wrong("-9..99");
    apply([&](ArmSettings& s) { s.currentProbe = static_cast<int>(integer); });
  } else if (key == "further") {
    if (count != 6 || !numeric) return wrong("V1 .. V6");
    apply([&](ArmSettings& s) {
      for (int i = 0; i < 6; ++i) s.further[i] = values[static_cast<std::size_t>(i)];
    });
  } else if (key == "aux" || key == "endstop" || key == "beeps") {
    if (count != 1 || !Switch(words[3], &flag)) return wrong("0|1");
    if (key == "aux") apply([&](ArmSettings& s) { s.aux = flag; });
    else if (key == "endstop") apply([&](ArmSettings& s) { s.endStop = flag; });
    else apply([&](ArmSettings& s) { s.beeps = flag; });
  } else if (key == "length") {
    if (count != 1 || !numeric) return wrong("VALUE");
    apply([&](ArmSettings& s) { s.probeLength = values[0]; });
  } else if (key == "tones") {
    if (count != 2 || !numeric) return wrong("BACK_HZ FRONT_HZ");
    apply([&](ArmSettings& s) {
      s.backTone = static_cast<int>(values[0]);
      s.frontTone = static_cast<int>(values[1]);
    });
  } else if (key == "volume") {
    if (count != 1 || !Integer(words[3], &integer) || integer < -31 || integer > 31) return wrong("-31..31");
    apply([&](ArmSettings& s) { s.volume = static_cast<int>(integer); });
  } else if (key == "calibration") {
    if (count != 5 || !numeric || values[0] < 0 || values[0] > 99999) return wrong("STATUS ERROR X Y Z");
    apply([&](ArmSettings& s) {
      s.outcome = {static_cast<std::uint32_t>(values[0]), values[1], values[2], values[3], values[4]};
    });
  } else if (key == "errors") {
    if (words[3] == "clear" && count == 1) {
      apply([&](ArmSettings& s) { s.errors.clear(); });
    } else if (words[3] == "add" && count >= 2) {
      std::string text;
      if (!Unescape(RestAfter(line, 4), &text)) return wrong("add TEXT: bad escape");
      apply([&](ArmSettings& s) { s.errors.push_back(text); });
    } else {
      return wrong("clear | add TEXT");
    }
  } else if (key == "counters") {
    if (count != 9) return wrong("C1 .. C9");
    std::uint32_t counters[9];
    for (int i = 0; i < 9; ++i) {
      char* end = nullptr;
      const std::string& word = words[3 + static_cast<std::size_t>(i)];
      unsigned long long v = std::strtoull(word.c_str(), &end, 0);
      if (word.empty() || *end || v > 0xFFFFFFFFull) return wrong("C1 .. C9 (decimal or 0x hexadecimal)");
      counters[i] = static_cast<std::uint32_t>(v);
    }
    apply([&](ArmSettings& s) { std::copy(counters, counters + 9, s.counters); });
  } else if (key == "axes") {
    if (count != 1 || (words[3] != "6" && words[3] != "7")) return wrong("6|7");
    int axes = words[3][0] - '0';
    apply([&](ArmSettings& s) { s.axes = axes; });
  } else if (key == "marker") {
    if (count != 1 || (words[3] != "H" && words[3] != "U")) return wrong("H|U");
    char marker = words[3][0];
    apply([&](ArmSettings& s) { s.marker = marker; });
  } else if (key == "answer") {
    if (count == 1 && words[3] == "none") {
      apply([&](ArmSettings& s) { s.answerText = false; });
    } else {
      std::string text;
      if (!Unescape(RestAfter(line, 3), &text) || text.empty()) return wrong("none | TEXT");
      apply([&](ArmSettings& s) {
        s.answerText = true;
        s.textAnswer = text;
      });
    }
  } else if (key == "chaos") {
    if (count != 1) return wrong("SEED|random|off");
    if (words[3] == "off") {
      // The disturbances stop; the samples keep their serials.
      Chaos& chaos = port.chaos;
      chaos.on = chaos.active = chaos.awaitingReply = false;
      chaos.carry.clear();
      return "ok\n";
    }
    unsigned long long seed = 0;
    char* end = nullptr;
    if (words[3] == "random") {
      seed = static_cast<unsigned long long>(RealNs()) ^ static_cast<unsigned long long>(getpid());
    } else {
      seed = std::strtoull(words[3].c_str(), &end, 10);
      if (words[3].empty() || *end || words[3][0] == '-') return wrong("SEED|random|off");
    }
    return StartChaos(port, seed, now);
  } else {
    return "err set: unknown key " + key + "\n";
  }
  // Every reply must stay writable in its exact length.
  if (c.ArmInfoReply().empty() || c.CalibrationText().empty()) {
    c.live = liveBefore;
    c.powerUp = powerUpBefore;
    return "err " + key + ": the controller's replies would not fit their length\n";
  }
  return "ok\n";
}

}  // namespace armsim
