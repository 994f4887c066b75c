// Splits the controller's received bytes into commands. Commands carry no
// terminator, so, like the controller, it delimits them by the leading
// underscore, by each command's own grammar and by the idle gap after a
// burst; whatever matches no command is free text, ended the same way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace armsim {

// Every command of the controller, with its grammar: '#' one digit, '~' a
// signed integer, '$' a tone of four or five digits, '%' a decimal with four
// decimals, '&' a signed decimal with five decimals; other characters are
// literal.
#define ARMSIM_COMMANDS(X)            \
  X(LinkQuery, "_I")                  \
  X(Sample, "_F")                     \
  X(ArmInfo, "_G")                    \
  X(Stats, "_G STATS")                \
  X(SelectProbe, "_H#")               \
  X(D0, "_D0")                        \
  X(D1, "_D1")                        \
  X(ErrorRecord, "_Y1")               \
  X(Volume, "_dVOLUME ~")             \
  X(Sound, "_dSOUND ~ ~")             \
  X(LinkPlain, "_A###### n 8 1")      \
  X(LinkEven, "_A###### e 7 1")       \
  X(Sounds, "_S# # $ $")              \
  X(Reset, "_M")                      \
  X(Angles, "_O")                     \
  X(Sphere, "_B%")                    \
  X(Hole, "_W")                       \
  X(Aux, "_L#")                       \
  X(Length, "_J&")

enum class CommandKind {
#define ARMSIM_KIND(name, grammar) name,
  ARMSIM_COMMANDS(ARMSIM_KIND)
#undef ARMSIM_KIND
  Text,  // free text or an unknown command
};

const char* CommandName(CommandKind kind);

struct ReceivedCommand {
  CommandKind kind;
  std::string text;
  bool corrupt;       // a byte of it had a framing or parity error
  std::int64_t atUs;  // arrival of its last byte
};

class CommandReader {
 public:
  explicit CommandReader(std::int64_t gapUs = 4000) : gapUs_(gapUs) {}

  void SetGap(std::int64_t gapUs) { gapUs_ = gapUs; }
  // One received byte, arrived at atUs; completed commands go to out.
  void Feed(std::uint8_t byte, bool error, std::int64_t atUs, std::vector<ReceivedCommand>* out);
  // When a burst needs the idle gap to end: the time it ends, or -1.
  std::int64_t Deadline() const;
  // Ends the burst when the gap has passed by now.
  void Idle(std::int64_t now, std::vector<ReceivedCommand>* out);
  void Clear();

 private:
  void Emit(CommandKind kind, std::size_t length, std::vector<ReceivedCommand>* out);
  void Classify(std::vector<ReceivedCommand>* out);

  std::string buffer_;
  std::vector<bool> errors_;
  bool text_ = false;  // the buffer is free text until an underscore or the gap
  std::int64_t lastUs_ = 0;
  std::int64_t gapUs_;
};

}  // namespace armsim
