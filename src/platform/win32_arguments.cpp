// The command line as Windows and msvcrt keep it. The system holds it as UTF-16 in the PEB
// (GetCommandLineW's buffer, which Process Explorer and WMI read) and as narrow text for
// GetCommandLineA; msvcrt keeps copies of both and splits them into __wargv and __argv, which
// the mingw-w64 start-up code copies once more into main's argv.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which defines what they need: msvcrt's __argv and __wargv, its _acmdln and
// _wcmdln.
#include <corecrt_startup.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "platform/arguments.h"
#include "platform/win32_peb.h"

// msvcrt's wide twin of the __getmainargs call that made argv; the start-up code's own wildcard
// choice is passed on, so that both split the same way.
struct RuntimeStartupInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                      int expandWildcards, RuntimeStartupInfo* startupInfo);
extern "C" int _dowildcard;

namespace {

wchar_t** WideArguments(int* count) noexcept {
  static wchar_t** arguments = nullptr;
  static int argumentCount = 0;
  if (arguments == nullptr) {
    wchar_t** environment = nullptr;
    RuntimeStartupInfo startupInfo{0};
    __wgetmainargs(&argumentCount, &arguments, &environment, _dowildcard, &startupInfo);
  }
  *count = arguments != nullptr ? argumentCount : 0;
  return arguments;
}

// Whether one wide argument converts, without a default character, into exactly the narrow one.
// A character at a time, so that the argument's text is never copied whole; the few bytes of the
// last character are cleared afterwards.
bool ConvertsExactly(const wchar_t* wide, const char* narrow) noexcept {
  char bytes[8];
  bool same = true;
  while (same && *wide != 0) {
    int unitCount = IS_HIGH_SURROGATE(wide[0]) && IS_LOW_SURROGATE(wide[1]) ? 2 : 1;
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, unitCount, bytes,
                                     sizeof bytes, nullptr, &usedDefault);
    // No converted byte is 0, so a shorter narrow argument differs within the length.
    same = length > 0 && !usedDefault && std::strncmp(narrow, bytes, length) == 0;
    narrow += same ? length : 0;
    wide += unitCount;
  }
  SecureZeroMemory(bytes, sizeof bytes);
  return same && *narrow == 0;
}

// ASCII letters in either case, as the parser compares the options.
template <typename Char>
bool IsPasswordOption(const Char* argument) noexcept {
  constexpr char kOption[] = "-passwd";
  for (std::size_t i = 0; i < sizeof kOption; ++i) {
    Char c = argument[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<Char>(c - 'A' + 'a');
    }
    if (c != static_cast<Char>(kOption[i])) {
      return false;
    }
  }
  return true;
}

template <typename Char>
void Overwrite(Char* at, const Char* end) noexcept {
  for (; at < end; ++at) {
    *at = static_cast<Char>('x');
  }
}

template <typename Char>
void HideInArguments(Char** arguments, int count) noexcept {
  for (int i = 1; i + 1 < count; ++i) {
    if (IsPasswordOption(arguments[i])) {
      Char* argument = arguments[i + 1];
      Overwrite(argument, argument + std::char_traits<Char>::length(argument));
    }
  }
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// In a double-byte code page the byte after a lead byte is never a quote, a backslash or a blank.
bool IsLeadUnit(wchar_t) { return false; }
bool IsLeadUnit(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

// Splits a command line as msvcrt does, one argument at a time: the program's name up to the
// next quote if it starts with one, else up to a blank; after it blanks separate, outside
// quotes; 2n backslashes before a quote give n and the quote opens or closes the quoting, 2n+1
// give n and a literal quote; other backslashes are themselves; a quote doubled inside quotes
// gives one quote and closes the quoting.
template <typename Char>
class LineSplitter {
 public:
  LineSplitter(Char* line, Char* end) noexcept : at_(line), end_(end) {}

  // Compares the next argument's value with `expected` and moves past it; its characters in
  // the line are [*begin, *finish).
  bool Next(const Char* expected, Char** begin, Char** finish) noexcept {
    while (at_ < end_ && IsBlank(*at_)) {
      ++at_;
    }
    *begin = at_;
    bool same = first_ ? TakeProgramName(expected) : TakeArgument(expected);
    first_ = false;
    *finish = at_;
    return same && *expected_ == 0;
  }

  bool AtEnd() noexcept {
    while (at_ < end_ && IsBlank(*at_)) {
      ++at_;
    }
    return at_ == end_;
  }

 private:
  bool Emit(Char c) noexcept {
    if (*expected_ != c) {
      return false;
    }
    ++expected_;
    return true;
  }

  bool TakeProgramName(const Char* expected) noexcept {
    expected_ = expected;
    bool same = true;
    Char closing = *at_ == '"' ? '"' : 0;
    if (closing != 0) {
      ++at_;
    }
    while (at_ < end_ && (closing != 0 ? *at_ != closing : !IsBlank(*at_))) {
      same = Emit(*at_++) && same;
    }
    if (closing != 0 && at_ < end_) {
      ++at_;
    }
    return same;
  }

  bool TakeArgument(const Char* expected) noexcept {
    expected_ = expected;
    bool same = true;
    bool quoted = false;
    while (at_ < end_ && (quoted || !IsBlank(*at_))) {
      std::size_t slashCount = 0;
      while (at_ < end_ && *at_ == '\\') {
        ++slashCount;
        ++at_;
      }
      if (at_ < end_ && *at_ == '"') {
        for (std::size_t i = 0; i < slashCount / 2; ++i) {
          same = Emit('\\') && same;
        }
        if (slashCount % 2 == 1) {
          same = Emit('"') && same;
        } else if (quoted && at_ + 1 < end_ && at_[1] == '"') {
          same = Emit('"') && same;
          ++at_;
          quoted = false;
        } else {
          quoted = !quoted;
        }
        ++at_;
        continue;
      }
      for (std::size_t i = 0; i < slashCount; ++i) {
        same = Emit('\\') && same;
      }
      if (at_ < end_ && slashCount == 0) {
        if (IsLeadUnit(*at_) && at_ + 1 < end_) {
          same = Emit(*at_++) && same;
        }
        same = Emit(*at_++) && same;
      }
    }
    return same;
  }

  Char* at_;
  Char* end_;
  const Char* expected_ = nullptr;
  bool first_ = true;
};

// Overwrites in the line every argument after a "-passwd", where the line splits into exactly
// the runtime's arguments; where it does not, everything after the program's name, so that no
// password can stay behind a split this code reads otherwise.
template <typename Char>
void HideInLine(Char* line, Char* end, Char** arguments, int count) noexcept {
  if (line == nullptr || arguments == nullptr || count == 0) {
    return;
  }
  LineSplitter<Char> check(line, end);
  bool same = true;
  Char* begin = nullptr;
  Char* finish = nullptr;
  Char* afterName = end;
  for (int i = 0; i < count; ++i) {
    same = check.Next(arguments[i], &begin, &finish) && same;
    afterName = i == 0 ? finish : afterName;
  }
  if (!same || !check.AtEnd()) {
    Overwrite(afterName, end);
    return;
  }
  LineSplitter<Char> hide(line, end);
  for (int i = 0; i < count; ++i) {
    hide.Next(arguments[i], &begin, &finish);
    if (i >= 2 && IsPasswordOption(arguments[i - 1])) {
      Overwrite(begin, finish);
    }
  }
}

template <typename Char>
Char* LineEnd(Char* line) noexcept {
  return line != nullptr ? line + std::char_traits<Char>::length(line) : nullptr;
}

}  // namespace

bool ArgumentsAreAsTyped(int argc, char** argv) noexcept {
  // A UTF-8 process (its manifest asks for it from Windows 10 1903 on) gets every argument as
  // typed; the check's flag is not allowed for that code page anyway.
  if (GetACP() == CP_UTF8) {
    return true;
  }
  int count = 0;
  wchar_t** wide = WideArguments(&count);
  if (wide == nullptr || count != argc) {
    return false;
  }
  // The program's own name is never acted on.
  for (int i = 1; i < argc; ++i) {
    if (!ConvertsExactly(wide[i], argv[i])) {
      return false;
    }
  }
  return true;
}

void HideCommandLinePasswords() noexcept {
  static bool hidden = false;
  if (hidden) {
    return;
  }
  hidden = true;
  int wideCount = 0;
  wchar_t** wide = WideArguments(&wideCount);
  char** narrow = __argv;
  int narrowCount = __argc;
  // The lines first, each checked against the arguments split from it before those are
  // overwritten.
  wchar_t* systemWide = nullptr;
  ProcessEnvironmentBlock* peb = PebAddress(GetCurrentProcess());
  if (peb != nullptr && peb->processParameters != nullptr) {
    CountedWideString& line = peb->processParameters->commandLine;
    systemWide = line.buffer;
    HideInLine(line.buffer, line.buffer + line.length / sizeof(WCHAR), wide, wideCount);
  }
  wchar_t* runtimeWide = *__p__wcmdln();
  if (runtimeWide != systemWide) {
    HideInLine(runtimeWide, LineEnd(runtimeWide), wide, wideCount);
  }
  char* systemNarrow = GetCommandLineA();
  HideInLine(systemNarrow, LineEnd(systemNarrow), narrow, narrowCount);
  char* runtimeNarrow = *__p__acmdln();
  if (runtimeNarrow != systemNarrow) {
    HideInLine(runtimeNarrow, LineEnd(runtimeNarrow), narrow, narrowCount);
  }
  if (wide != nullptr) {
    HideInArguments(wide, wideCount);
  }
  if (narrow != nullptr) {
    HideInArguments(narrow, narrowCount);
  }
}
