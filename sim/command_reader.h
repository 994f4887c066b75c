// Splits the controller's received bytes into commands. Commands carry no
// terminator, so, like the controller, it delimits them by the leading
// underscore, by each command's own grammar and by the idle gap after a
// burst; whatever matches no command is free text, ended the same way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/commands.h"

namespace armsim {

// A command of the protocol's table is one of armsim's when a controller
// reads it by a grammar of its own; the entries without one (a variant such
// as Mute, the terminal's Typed) arrive as another command or as text. The
// preprocessor cannot compare, so ARMSIM_IF_GRAMMAR tells the two apart by
// pasting: a literal grammar becomes one unused token ("_I"_armsimGrammar),
// nullptr becomes the macro below, which shifts the pick to ARMSIM_DROP.
// ARMSIM_IF_GRAMMAR(grammar)(tokens...) yields the tokens or nothing.
#define nullptr_armsimGrammar ~, ARMSIM_DROP,
#define ARMSIM_SECOND(first, second, ...) second
#define ARMSIM_PICK(...) ARMSIM_SECOND(__VA_ARGS__, ARMSIM_KEEP, )
#define ARMSIM_IF_GRAMMAR(grammar) ARMSIM_PICK(grammar##_armsimGrammar)
#define ARMSIM_KEEP(...) __VA_ARGS__
#define ARMSIM_DROP(...)

enum class CommandKind {
#define ARMSIM_KIND(name, format, grammar, reply, timeout) ARMSIM_IF_GRAMMAR(grammar)(name, )
  CMM_COMMANDS(ARMSIM_KIND)
#undef ARMSIM_KIND
  Text,  // free text or an unknown command
};

// The table's name ("Sample"), or "Text".
const char* CommandName(CommandKind kind);

struct ReceivedCommand {
  CommandKind kind;
  std::string text;
  bool corrupt;       // a byte of it had a framing or parity error
  std::int64_t atUs;  // arrival of its last byte
};

// The table's entry of a command kind; nullptr for Text.
const cmm::CommandEntry* EntryOf(CommandKind kind);

// What follows its grammar's leading literal part: "-31" of "_dVOLUME -31",
// "0 1 0600 0300" of "_S0 1 0600 0300"; the end of a fixed command; the
// whole of a text.
const char* Arguments(const ReceivedCommand& command);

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
