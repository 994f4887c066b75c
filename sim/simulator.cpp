// armsim's ports, the line and the event loop (the control channel's
// commands are in control.cpp, the misbehaving controller in chaos.cpp).
// Every port is a pseudo-terminal whose bytes pass through the bit-level
// line model in both directions; timers (arrival of paced bytes, idle gaps,
// latencies, switches) are plain deadlines folded into one ppoll timeout.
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
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "protocol/numbers.h"
#include "sim/chaos.h"
#include "sim/common.h"

namespace armsim {
namespace {

// Moves bytes between pseudo-terminals and simulated controllers, with all waiting kept as
// deadlines. OnReadable passes input through the line model into inbound; Process feeds the due
// bytes to the command reader, hands the commands to the controller and gives due replies to
// SendReply, which fills outbound for Flush to write. Run repeats this for the four ports and then
// sleeps in ppoll until a descriptor is ready or NextDeadline falls due. Plug and Unplug keep the
// COM links in the folder in step with the open pseudo-terminals.
constexpr std::size_t kMaxOutbound = 1 << 16;

long BaudOf(speed_t speed) {
  static const struct { speed_t speed; long baud; } kTable[] = {
      {B50, 50},       {B75, 75},       {B110, 110},       {B134, 134},     {B150, 150},
      {B200, 200},     {B300, 300},     {B600, 600},       {B1200, 1200},   {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},   {B9600, 9600},     {B19200, 19200}, {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  for (const auto& entry : kTable)
    if (entry.speed == speed) return entry.baud;
  // A speed missing from the table counts as 9600, so the result is not zero; Process divides by
  // the driver's rate.
  return 9600;
}

// Writes beside the target and renames over it, so a reader that polls for the file finds complete
// text or no new file at all.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) return false;
  bool ok = std::fputs(text.c_str(), file) >= 0;
  // fclose stands first in the expression so that the file is closed even after a failed write. It
  // also reports errors in writing out the buffer.
  ok = std::fclose(file) == 0 && ok;
  return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

// Wall-clock time, for comparison with file modification times. Deadlines use the monotonic NowUs,
// and the two must not be mixed.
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

std::string RestAfter(const std::string& line, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t w = 0; w < count; ++w) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  // Further separators belong to the result: after one word of "text  a b", with two spaces, the
  // rest is " a b" with one space in front.
  if (i < line.size()) ++i;  // one separator
  return i < line.size() ? line.substr(i) : std::string();
}

std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off, with the terminator still in place.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string Escape(const std::string& bytes) {
  std::string text;
  // The unsigned type keeps bytes from 0x80 up positive, so 0xFF prints as \xff and is not
  // sign-extended.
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

// Reverses Escape and also takes \s for a space. On false, *bytes holds what was decoded before
// the error, so the caller must discard it.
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
        // i stands on the x here and two more characters must follow, so "\x4" at the end of the
        // text fails.
        if (i + 2 >= text.size()) return false;
        char hex[3] = {text[i + 1], text[i + 2], 0};
        std::uint64_t value = 0;
        // Both characters are tested first, so nothing but two hex digits passes, whatever else
        // the number reader might accept.
        if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])) ||
            cmm::ReadUnsigned64(hex, cmm::NumberRule::AsC, 16, &value) != cmm::NumberOk)
          return false;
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
  // After a normal Run the ports are already removed. A second pass does nothing, since Unplug
  // returns for closed ports and unlink fails on a missing link.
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
  // Made first, so that Stop has something to write to during the rest of the start. Non-blocking
  // mode keeps a signal handler from hanging on a full pipe.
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
    // The line goes into powerUp before live is copied from it, so the controller starts at the
    // chosen settings and returns to them after a reset.
    port.controller.powerUp.line = options_.controllerLine;
    port.controller.live = port.controller.powerUp;
  }
  if (options_.scenario == "one" || options_.scenario == "demo" || options_.scenario == "chaos") {
    Port& com1 = ports_[0];
    if (options_.scenario == "demo") {
      // Path and demo buttons lie outside ArmSettings, so a reset command does not end the demo.
      com1.controller.motion.path = true;
      com1.controller.demoButtons = true;
    }
    if (!SetRole(com1, Role::Controller, error)) return false;
    if (options_.scenario == "chaos") {
      // Without a given seed, mixing the clock with the process id makes simulators started at the
      // same moment likely to differ.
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
    // Lets a restarted simulator bind the same port while connections of the previous one are
    // still in TIME_WAIT.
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
    // With port 0 the kernel picks the number, and this is how it becomes known.
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    controlPort_ = ntohs(address.sin_port);
    // Written after listen has succeeded, so a client that finds the file can connect at once; the
    // connection waits in the backlog until Run accepts it.
    if (!options_.controlFile.empty() &&
        !WriteFileAtomically(options_.controlFile, std::to_string(controlPort_) + "\n")) {
      *error = "cannot write " + options_.controlFile;
      return false;
    }
  }
  return true;
}

// Does no more than a write, which may be called from a signal handler. The result can be ignored:
// a full pipe already holds a byte that will wake Run.
void Simulator::Stop() {
  char byte = 1;
  if (wake_[1] >= 0) {
    ssize_t written = write(wake_[1], &byte, 1);
    (void)written;
  }
}

void Simulator::RemovePorts() {
  for (Port& port : ports_) Unplug(port);
  // Unplug leaves a link to the folder itself under the COM name; these go too, so that no COM
  // name remains at exit.
  for (int n = 1; n <= 4; ++n) unlink(PortPath(n).c_str());
}

// --- ports ------------------------------------------------------------------

bool Simulator::Plug(Port& port, std::string* error) {
  // A port already plugged keeps its pseudo-terminal and whatever is queued on it.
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
  // Holding the slave open here keeps the master usable while the driver has the port closed, and
  // lets RefreshDriverLine read the terminal's settings.
  int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    *error = std::string("open ") + name + ": " + std::strerror(errno);
    close(master);
    return false;
  }
  termios tio;
  tcgetattr(slave, &tio);
  // Without raw mode the terminal would echo replies back to the master as if the driver had sent
  // them, and would translate line ends.
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tcsetattr(slave, TCSANOW, &tio);
  std::string link = PortPath(port.number);
  std::string temp = options_.portDir + "/.COM" + std::to_string(port.number) + ".new";
  // symlink does not replace an existing name, so a leftover temporary link must go first. The
  // rename then swaps the COM link in one step.
  unlink(temp.c_str());
  if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
    *error = "cannot publish " + link + ": " + std::strerror(errno);
    unlink(temp.c_str());
    close(slave);
    close(master);
    return false;
  }
  // The port's fields change only after every step has succeeded; the failure paths above close
  // what they opened and leave the port unplugged.
  port.master = master;
  port.slave = slave;
  port.slavePath = name;
  long pts = -1;
  // The number behind the prefix names the rig's record: "/dev/pts/7" gives 7, and the record is
  // then the file pts7.
  cmm::ReadLong(name + std::strlen("/dev/pts/"), cmm::NumberRule::AsC, 0, INT32_MAX, &pts);
  port.ptsNumber = static_cast<int>(pts);
  port.createdRealNs = RealNs();
  // Forgetting the old record makes RefreshDriverLine judge the file afresh, and clearing the
  // queues keeps bytes of an earlier session off the new terminal.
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
    // If the marker cannot be put in place, removing the name at least keeps it from leading to an
    // old pseudo-terminal.
    unlink(link.c_str());
  }
}

void Simulator::Unplug(Port& port) {
  if (port.master < 0) return;
  // The link changes before the descriptors close, so the COM name does not point at a terminal
  // number the system may hand out again.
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
  // Changing between Controller and Silent keeps the open pseudo-terminal, because Plug returns at
  // once for a plugged port.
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
      // The file is read again only when its time or inode changes; the inode shows a replacement
      // that carries the same time. A record that does not parse stays invalid until then, and the
      // terminal's own rate is used.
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
    // Repeated for each block read, because the driver may have changed its settings just before
    // writing.
    RefreshDriverLine(port);
    LineSettings rx = ReceiverLine(port);
    std::vector<ReceivedByte> bytes =
        TransferBurst(data, static_cast<std::size_t>(n), port.driverLine, rx);
    // With pacing, a burst starts no earlier than the previous one ends. If the line is busy until
    // 1008000 and now is 1000000, the first byte counts from 1008000, and inboundFreeUs then moves
    // on by the burst's duration.
    std::int64_t start = port.pacing ? std::max(now, port.inboundFreeUs) : now;
    if (port.pacing)
      port.inboundFreeUs =
          start + static_cast<std::int64_t>(BurstDurationUs(static_cast<std::size_t>(n), port.driverLine));
    std::uint32_t errors = 0;
    for (const ReceivedByte& byte : bytes) {
      // A damaged byte is still queued, marked for the reader. One with both errors adds a single
      // count to counters[6].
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
  // Trims in blocks: the entry that makes 100001 removes the oldest 10000, so the erase is not
  // repeated for every later command.
  if (log_.size() > 100000) log_.erase(log_.begin(), log_.begin() + 10000);
  if (options_.verbose)
    std::fprintf(stderr, "armsim: COM%d %s %s %s\n", port.number, outcome,
                 CommandName(command.kind), Escape(command.text).c_str());
}

void Simulator::Process(Port& port, std::int64_t now) {
  if (port.master < 0) return;
  Controller& controller = port.controller;
  // Comes first, so that the commands below meet the settings and the quiet state that hold now.
  controller.Advance(now);
  if (port.chaos.on) ChaosStep(port, now);
  // The idle gap must outlast two characters at the driver's rate.
  std::int64_t twoChars =
      static_cast<std::int64_t>(2.0 * port.driverLine.FrameBits() * 1e6 / port.driverLine.baud);
  // With 10-bit frames at 9600 baud, two characters take 2083 us; the port's own gap applies when
  // it is longer.
  port.reader.SetGap(std::max(port.gapUs, twoChars));

  std::vector<ReceivedCommand> commands;
  while (!port.inbound.empty() && port.inbound.front().atUs <= now) {
    Port::TimedByte byte = port.inbound.front();
    port.inbound.pop_front();
    port.reader.Feed(byte.value, byte.error, byte.atUs, &commands);
  }
  // A byte still in inbound is on its way, so the line may be judged idle only once the queue is
  // empty.
  if (port.inbound.empty()) port.reader.Idle(now, &commands);
  for (const ReceivedCommand& command : commands) {
    if (port.role != Role::Controller) {
      Log(port, command, "ignored");
      continue;
    }
    // Quiet is asked before Handle, because a reset command makes the controller quiet and would
    // otherwise be logged as "quiet" itself.
    const char* outcome = command.corrupt ? "bad" : controller.Quiet(now) ? "quiet" : "handled";
    Log(port, command, outcome);
    controller.Handle(command, now, &port.replies);
  }
  // Delays differ, so a calibration's reply can stand ahead of one that is due sooner. The stable
  // sort keeps replies with equal times in command order.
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
  // A fault with whenLength set waits for a reply of exactly that length and lets others pass; 0
  // takes the next reply. The length is the one after ChaosShape, and a fault that is taken is
  // cleared.
  if (port.next.whenLength == 0 || port.next.whenLength == bytes.size()) {
    shot = port.next;
    port.next = OneShot();
  }
  if (chaosChunks > 1) {
    shot.chunks = chaosChunks;
    shot.chunkGapMs = chaosGapMs;
  }
  // The faults apply in a fixed order: garble, cut, pad, then stray bytes in front. A partial of 4
  // with an oversized of 2 turns "ABCDEFGH" into "ABCD##". Garbling changes indexes 1, 4, 7 and so
  // on, leaving the first byte intact.
  if (shot.garbled)
    for (std::size_t i = 1; i < bytes.size(); i += 3) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  if (shot.partial >= 0 && static_cast<std::size_t>(shot.partial) < bytes.size())
    bytes.resize(static_cast<std::size_t>(shot.partial));
  if (shot.oversized > 0) bytes += std::string(static_cast<std::size_t>(shot.oversized), '#');
  bytes = shot.stray + bytes;
  // A partial of 0 with nothing added ends here, so the dropped reply takes no time on the line.
  if (bytes.empty()) return;

  std::vector<ReceivedByte> received = TransferBurst(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), tx, port.driverLine);
  std::int64_t start = port.pacing ? std::max(now, port.outboundFreeUs) : now;
  if (port.pacing)
    port.outboundFreeUs = start + static_cast<std::int64_t>(BurstDurationUs(bytes.size(), tx));
  int chunks = shot.chunks > 1 ? shot.chunks : 1;
  for (std::size_t i = 0; i < received.size(); ++i) {
    std::int64_t at = port.pacing ? start + static_cast<std::int64_t>(received[i].atUs) : now;
    // The integer division gives the chunk number: with 10 bytes in 2 chunks, bytes 0 to 4 get 0
    // and bytes 5 to 9 get 1, which delays the second half by chunkGapMs.
    at += static_cast<std::int64_t>(i * static_cast<std::size_t>(chunks) / received.size()) *
          shot.chunkGapMs * 1000;
    port.outbound.push_back({received[i].value, false, at});
  }
  while (port.outbound.size() > kMaxOutbound) port.outbound.pop_front();
}

// Writes what is due and leaves the rest. If the driver does not read, the queue grows no further
// than kMaxOutbound, where SendReply drops the oldest bytes.
void Simulator::Flush(Port& port, std::int64_t now) {
  while (port.master >= 0 && !port.outbound.empty() && port.outbound.front().atUs <= now) {
    std::uint8_t data[4096];
    std::size_t n = 0;
    // Stops at the first byte that is not yet due, so a later chunk or paced byte is not sent
    // early.
    while (n < port.outbound.size() && n < sizeof data && port.outbound[n].atUs <= now) {
      data[n] = port.outbound[n].value;
      ++n;
    }
    ssize_t written = write(port.master, data, n);
    if (written <= 0) return;  // the driver's queue is full; poll says when
    // A short write removes just the bytes the terminal took; the loop then tries the remainder.
    port.outbound.erase(port.outbound.begin(), port.outbound.begin() + written);
  }
}

std::int64_t Simulator::NextDeadline(std::int64_t now) const {
  // With nothing pending, the loop still wakes once a second.
  std::int64_t next = now + 1000000;
  for (const Port& port : ports_) {
    if (port.master < 0) continue;
    auto consider = [&](std::int64_t t) {
      if (t >= 0) next = std::min(next, t);
    };
    // The reader's gap matters only with inbound empty, since Process does not call Idle before
    // that.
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
  // An overdue deadline becomes now, so the wait that Run computes is not negative.
  return std::max(next, now);
}

// --- loop -------------------------------------------------------------------

void Simulator::Run() {
  while (true) {
    std::int64_t now = NowUs();
    for (Port& port : ports_) Process(port, now);
    // The list is rebuilt each round in a fixed order: wake pipe, listener if there is one,
    // clients, plugged ports. firstClient and firstPort mark where the groups begin.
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
      // Due bytes left after Process mean that the terminal refused them. Asking for POLLOUT
      // without such bytes would make ppoll return at once, since a terminal is usually writable.
      bool blocked = !ports_[i].outbound.empty() && ports_[i].outbound.front().atUs <= now;
      fds.push_back({ports_[i].master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0});
      portIndex[watched++] = i;
    }
    std::int64_t wait = NextDeadline(now) - now;
    // A wait of 1234567 us becomes 1 s and 234567000 ns.
    timespec timeout{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;
    // A time-out or an interrupting signal goes back to the top, where Process handles whatever
    // has fallen due.
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) break;
    now = NowUs();
    for (int w = 0; w < watched; ++w) {
      const pollfd& fd = fds[firstPort + static_cast<std::size_t>(w)];
      Port& port = ports_[portIndex[w]];
      if (fd.revents & POLLIN) OnReadable(port, now);
      if (fd.revents & POLLOUT) Flush(port, now);
    }
    // Goes backwards, so erasing a client does not shift those still to be visited away from their
    // poll entries.
    for (std::size_t i = clients_.size(); i-- > 0;) {
      const pollfd& fd = fds[firstClient + i];
      if (fd.revents && !ServeClient(i)) {
        close(clients_[i].fd);
        clients_.erase(clients_.begin() + static_cast<long>(i));
      }
    }
    // Comes after the clients are served, because a newly accepted one has no entry in this
    // round's poll list.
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
    // A client whose collected input exceeds 1 MiB is dropped, which bounds the memory an endless
    // line can take.
    if (client.in.size() > (1 << 20)) return false;
  }
  std::size_t end;
  // Text without a line feed stays in client.in until a later call brings the rest.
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
    // A full socket is no failure: the rest stays in client.out, and Run then polls this client
    // for POLLOUT. Other errors drop the client.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    client.out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace armsim
