// Runs a program as its debugger and, when the program's process begins to exit (a breakpoint
// on ntdll's RtlExitUserProcess, which ExitProcess calls, while its memory is still there),
// reads what others can read of it: the command line in its PEB (as Process Explorer and WMI
// do), GetCommandLineA's copy, and msvcrt's _acmdln, _wcmdln, __argv and __wargv. The system's
// DLLs lie at the same addresses in every process, so the probe finds the child's variables where
// its own are.
// Usage: command_line_probe PROGRAM ARGUMENTS...: runs the rest of its own command line as given.
// Prints the program's output as it comes, then one "NAME: TEXT" line per copy, the narrow ones
// as their bytes, the wide ones in UTF-8, the arguments joined by " | ".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which defines what they need: msvcrt's _acmdln and _wcmdln.
#include <corecrt_startup.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32_peb.h"

namespace {

// The rest of the probe's own command line after its name, as msvcrt splits off the name.
const wchar_t* ChildCommandLine() {
  const wchar_t* at = GetCommandLineW();
  wchar_t closing = *at == L'"' ? L'"' : L' ';
  at += *at == L'"' ? 1 : 0;
  while (*at != 0 && *at != closing && *at != L'\t') {
    ++at;
  }
  at += *at == L'"' ? 1 : 0;
  while (*at == L' ' || *at == L'\t') {
    ++at;
  }
  return at;
}

std::string Narrow(const std::wstring& text, UINT codePage) {
  int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string narrow(length > 0 ? length : 0, '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                      length, nullptr, nullptr);
  return narrow;
}

template <typename T>
bool ReadRemote(HANDLE process, const void* address, T* value) {
  SIZE_T countRead = 0;
  return ReadProcessMemory(process, address, value, sizeof *value, &countRead) &&
         countRead == sizeof *value;
}

template <typename Char>
std::basic_string<Char> StringAt(HANDLE process, const Char* address) {
  std::basic_string<Char> text;
  Char c = 0;
  while (address != nullptr && ReadRemote(process, address++, &c) && c != 0) {
    text.push_back(c);
  }
  return text;
}

std::string Printable(const std::string& narrow) { return narrow; }
std::string Printable(const std::wstring& wide) { return Narrow(wide, CP_UTF8); }

// The string whose address the child keeps where the probe keeps its own.
template <typename Char>
std::string StringThrough(HANDLE process, Char* const* variable) {
  Char* address = nullptr;
  return ReadRemote(process, variable, &address) ? Printable(StringAt(process, address))
                                                 : "(unreadable)";
}

template <typename Char>
std::string ArgumentsThrough(HANDLE process, Char** const* variable, int count) {
  Char** array = nullptr;
  std::string joined;
  if (!ReadRemote(process, variable, &array) || array == nullptr) {
    return "(unreadable)";
  }
  for (int i = 0; i < count; ++i) {
    joined += (i > 0 ? " | " : "") + StringThrough(process, array + i);
  }
  return joined;
}

std::string PebCommandLine(HANDLE process) {
  ProcessEnvironmentBlock* pebAddress = PebAddress(process);
  ProcessEnvironmentBlock peb{};
  ProcessParameters parameters{};
  if (pebAddress == nullptr || !ReadRemote(process, pebAddress, &peb) ||
      !ReadRemote(process, peb.processParameters, &parameters)) {
    return "(unreadable)";
  }
  std::wstring line(parameters.commandLine.length / sizeof(WCHAR), L'\0');
  SIZE_T countRead = 0;
  ReadProcessMemory(process, parameters.commandLine.buffer, line.data(),
                    parameters.commandLine.length, &countRead);
  return Narrow(line, CP_UTF8);
}

// Where the system keeps GetCommandLineA's pointer: the word in a loaded system DLL's image that
// holds the probe's own.
char* const* AnsiLineVariable() {
  char* line = GetCommandLineA();
  for (const wchar_t* name : {L"kernelbase.dll", L"kernel32.dll"}) {
    HMODULE module = GetModuleHandleW(name);
    MEMORY_BASIC_INFORMATION region;
    auto* at = reinterpret_cast<char* const*>(module);
    while (module != nullptr && VirtualQuery(at, &region, sizeof region) == sizeof region &&
           region.AllocationBase == module) {
      auto* end = reinterpret_cast<char* const*>(static_cast<char*>(region.BaseAddress) +
                                                 region.RegionSize);
      bool readable =
          region.State == MEM_COMMIT && (region.Protect & (PAGE_READWRITE | PAGE_WRITECOPY)) != 0;
      for (; at < end; ++at) {
        if (readable && *at == line) {
          return at;
        }
      }
    }
  }
  return nullptr;
}

void Report(HANDLE process) {
  std::printf("peb: %s\n", PebCommandLine(process).c_str());
  char* const* ansiLine = AnsiLineVariable();
  std::printf("ansi: %s\n",
              ansiLine != nullptr ? StringThrough(process, ansiLine).c_str() : "(not found)");
  std::printf("_acmdln: %s\n", StringThrough(process, __p__acmdln()).c_str());
  std::printf("_wcmdln: %s\n", StringThrough(process, __p__wcmdln()).c_str());
  int count = 0;
  ReadRemote(process, __p___argc(), &count);
  std::printf("__argv: %s\n", ArgumentsThrough(process, __p___argv(), count).c_str());
  std::printf("__wargv: %s\n", ArgumentsThrough(process, __p___wargv(), count).c_str());
  std::fflush(stdout);
}

// A breakpoint on the process's exit: ntdll lies at the same address in every process, so its
// RtlExitUserProcess in the probe is the child's too.
class ExitBreakpoint {
 public:
  bool Set(HANDLE process) {
    process_ = process;
    address_ = reinterpret_cast<BYTE*>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlExitUserProcess")));
    const BYTE breakpoint = 0xCC;
    SIZE_T count = 0;
    return address_ != nullptr && ReadRemote(process, address_, &original_) &&
           WriteProcessMemory(process, address_, &breakpoint, 1, &count) &&
           FlushInstructionCache(process, address_, 1);
  }

  bool IsAt(const void* address) const { return address == address_; }

  // Puts the instruction back and the thread onto it.
  void Clear(HANDLE thread) {
    SIZE_T count = 0;
    WriteProcessMemory(process_, address_, &original_, 1, &count);
    FlushInstructionCache(process_, address_, 1);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);
    context.Eip = reinterpret_cast<DWORD>(address_);
    SetThreadContext(thread, &context);
  }

 private:
  HANDLE process_ = nullptr;
  BYTE* address_ = nullptr;
  BYTE original_ = 0;
};

}  // namespace

int main() {
  std::wstring commandLine = ChildCommandLine();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &startup, &child)) {
    std::printf("CreateProcess failed: %lu\n", GetLastError());
    return 1;
  }
  ExitBreakpoint exitBreakpoint;
  bool reported = false;
  for (;;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, INFINITE)) {
      return 1;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        CloseHandle(event.u.CreateProcessInfo.hFile);
        if (!exitBreakpoint.Set(child.hProcess)) {
          std::printf("no breakpoint on the exit\n");
        }
        break;
      case LOAD_DLL_DEBUG_EVENT:
        CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (record.ExceptionCode == EXCEPTION_BREAKPOINT &&
            exitBreakpoint.IsAt(record.ExceptionAddress)) {
          Report(child.hProcess);
          reported = true;
          exitBreakpoint.Clear(child.hThread);
        } else if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
          // The loader's own breakpoint is the debugger's to pass; all else is the program's.
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        if (!reported) {
          std::printf("exited before the breakpoint\n");
        }
        return reported ? 0 : 1;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}
