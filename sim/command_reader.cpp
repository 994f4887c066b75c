// The grammar matcher runs over the buffered burst after every byte; the
// longest command that matches wins, and a command that could still grow
// (`_G` before " STATS", a number) waits for the next byte or the gap.
#include "sim/command_reader.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace armsim {
namespace {

// The grammars of the protocol's table, in its order: kGrammars[kind] is
// the kind's own.
struct Grammar {
  CommandKind kind;
  const cmm::CommandEntry* entry;
};

constexpr Grammar kGrammars[] = {
#define ARMSIM_GRAMMAR(name, format, grammar, reply, timeout) \
  ARMSIM_IF_GRAMMAR(grammar)({CommandKind::name, &cmm::Entry(cmm::Command::name)}, )
    CMM_COMMANDS(ARMSIM_GRAMMAR)
#undef ARMSIM_GRAMMAR
};

// The pasting in ARMSIM_IF_GRAMMAR left out exactly the table's entries
// without a grammar.
constexpr bool GrammarsMatchTable() {
  std::size_t next = 0;
  for (const cmm::CommandEntry& entry : cmm::kCommands) {
    if (!entry.Grammar) continue;
    if (next == std::size(kGrammars) || kGrammars[next].entry != &entry ||
        kGrammars[next].kind != static_cast<CommandKind>(next))
      return false;
    ++next;
  }
  return next == std::size(kGrammars) && next == static_cast<std::size_t>(CommandKind::Text);
}
static_assert(GrammarsMatchTable(), "armsim's command kinds differ from the protocol's table");

constexpr std::size_t kMaxItem = 512;

enum class Fit { Invalid, Partial, Extendable, Complete, Overrun };

struct Match {
  Fit fit;
  std::size_t length;  // of the command, for Extendable, Complete and Overrun
};

bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Matches a number of minDigits to maxDigits digits, with an optional (or
// required) sign; last tells whether the pattern ends after it.
Fit MatchNumber(const std::string& s, std::size_t* i, int minDigits, int maxDigits, bool signOk,
                bool signRequired, bool last) {
  std::size_t n = s.size();
  if (*i == n) return Fit::Partial;
  if (s[*i] == '+' || s[*i] == '-') {
    if (!signOk) return Fit::Invalid;
    ++*i;
    if (*i == n) return Fit::Partial;
  } else if (signRequired) {
    return Fit::Invalid;
  }
  int digits = 0;
  while (*i < n && Digit(s[*i]) && digits < maxDigits) {
    ++*i;
    ++digits;
  }
  if (digits < minDigits) return *i == n ? Fit::Partial : Fit::Invalid;
  if (*i == n && digits < maxDigits) return last ? Fit::Extendable : Fit::Partial;
  return Fit::Complete;  // this element is done
}

Match MatchGrammar(const char* pattern, const std::string& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (const char* p = pattern; *p; ++p) {
    bool last = p[1] == '\0';
    Fit fit = Fit::Complete;
    switch (*p) {
      case '#':
        if (i == n) return {Fit::Partial, 0};
        if (!Digit(s[i])) return {Fit::Invalid, 0};
        ++i;
        break;
      case '~':
        fit = MatchNumber(s, &i, 1, 6, true, false, last);
        break;
      case '$':
        fit = MatchNumber(s, &i, 4, 5, false, false, last);
        break;
      case '%':
      case '&': {
        fit = MatchNumber(s, &i, 1, 6, true, *p == '&', false);
        if (fit != Fit::Complete) break;
        if (i == n) return {Fit::Partial, 0};
        if (s[i] != '.') return {Fit::Invalid, 0};
        ++i;
        int decimals = *p == '%' ? 4 : 5;
        for (int d = 0; d < decimals; ++d, ++i) {
          if (i == n) return {Fit::Partial, 0};
          if (!Digit(s[i])) return {Fit::Invalid, 0};
        }
        break;
      }
      default:
        if (i == n) return {Fit::Partial, 0};
        if (s[i] != *p) return {Fit::Invalid, 0};
        ++i;
        break;
    }
    if (fit == Fit::Extendable) return {Fit::Extendable, i};
    if (fit != Fit::Complete) return {fit, 0};
  }
  return {i == n ? Fit::Complete : Fit::Overrun, i};
}

}  // namespace

const cmm::CommandEntry* EntryOf(CommandKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kGrammars) ? kGrammars[index].entry : nullptr;
}

const char* CommandName(CommandKind kind) {
  const cmm::CommandEntry* entry = EntryOf(kind);
  return entry ? entry->Name : "Text";
}

const char* Arguments(const ReceivedCommand& command) {
  const cmm::CommandEntry* entry = EntryOf(command.kind);
  if (!entry) return command.text.c_str();
  const std::size_t lead = std::strcspn(entry->Grammar, "#~$%&");
  return command.text.c_str() + (lead < command.text.size() ? lead : command.text.size());
}

void CommandReader::Clear() {
  buffer_.clear();
  errors_.clear();
  text_ = false;
}

void CommandReader::Emit(CommandKind kind, std::size_t length,
                         std::vector<ReceivedCommand>* out) {
  ReceivedCommand command{kind, buffer_.substr(0, length), false, lastUs_};
  for (std::size_t i = 0; i < length; ++i) command.corrupt = command.corrupt || errors_[i];
  out->push_back(command);
  buffer_.erase(0, length);
  errors_.erase(errors_.begin(), errors_.begin() + static_cast<long>(length));
}

void CommandReader::Feed(std::uint8_t byte, bool error, std::int64_t atUs,
                         std::vector<ReceivedCommand>* out) {
  lastUs_ = atUs;
  if (byte == '_' && !buffer_.empty() && text_) {
    Emit(CommandKind::Text, buffer_.size(), out);
    text_ = false;
  }
  buffer_.push_back(static_cast<char>(byte));
  errors_.push_back(error);
  Classify(out);
}

// Decides what the buffer holds now: a command to run, one that may still
// grow, a prefix to wait on, or free text.
void CommandReader::Classify(std::vector<ReceivedCommand>* out) {
  while (!buffer_.empty() && !text_) {
    if (buffer_[0] != '_') {
      text_ = true;
      break;
    }
    bool waiting = false;
    std::size_t best = 0;
    CommandKind bestKind = CommandKind::Text;
    bool bestWhole = false;
    for (const Grammar& grammar : kGrammars) {
      Match match = MatchGrammar(grammar.entry->Grammar, buffer_);
      if (match.fit == Fit::Partial || match.fit == Fit::Extendable) waiting = true;
      if ((match.fit == Fit::Extendable || match.fit == Fit::Complete ||
           match.fit == Fit::Overrun) &&
          match.length > best) {
        best = match.length;
        bestKind = grammar.kind;
        bestWhole = match.fit == Fit::Complete;
      }
    }
    if (waiting) return;  // the gap or the next byte decides
    if (best == 0) {
      text_ = true;
      break;
    }
    Emit(bestKind, best, out);
    if (bestWhole) return;
    // The bytes after the command start the next item.
  }
  if (text_ && buffer_.size() >= kMaxItem) {
    Emit(CommandKind::Text, buffer_.size(), out);
    text_ = false;
  }
}

std::int64_t CommandReader::Deadline() const {
  return buffer_.empty() ? -1 : lastUs_ + gapUs_;
}

void CommandReader::Idle(std::int64_t now, std::vector<ReceivedCommand>* out) {
  if (buffer_.empty() || now < lastUs_ + gapUs_) return;
  if (!text_) {
    // A command that could have grown is complete; a prefix that is not
    // one is text.
    std::size_t best = 0;
    CommandKind bestKind = CommandKind::Text;
    for (const Grammar& grammar : kGrammars) {
      Match match = MatchGrammar(grammar.entry->Grammar, buffer_);
      if ((match.fit == Fit::Extendable || match.fit == Fit::Complete ||
           match.fit == Fit::Overrun) &&
          match.length > best) {
        best = match.length;
        bestKind = grammar.kind;
      }
    }
    if (best > 0) Emit(bestKind, best, out);
  }
  if (!buffer_.empty()) Emit(CommandKind::Text, buffer_.size(), out);
  text_ = false;
}

}  // namespace armsim
