// Runs a program as its debugger and, when the program's process begins to exit (a breakpoint
// on ntdll's RtlExitUserProcess, which ExitProcess calls, while its memory is still there),
// reads what others can read of it: the command line in its PEB (as Process Explorer and WMI do),
// and every readable page, for the -passwd value of the command line in any of its forms (UTF-16,
// UTF-8 and the ANSI code page's bytes). Usage: command_line_probe PROGRAM ARGUMENTS...: runs the
// rest of its own command line as given. Prints the program's output as it comes, then "command
// line: " and the PEB's command line in UTF-8, and "password copies: " and the count, each copy's
// address on a line of its own.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

std::wstring PasswordArgument(int count, wchar_t** arguments) {
  std::wstring password;
  for (int i = 1; i + 1 < count; ++i) {
    if (_wcsicmp(arguments[i], L"-passwd") == 0) {
      password = arguments[i + 1];
    }
  }
  return password;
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

std::wstring CommandLineOf(HANDLE process) {
  ProcessEnvironmentBlock* pebAddress = PebAddress(process);
  ProcessEnvironmentBlock peb{};
  ProcessParameters parameters{};
  if (pebAddress == nullptr || !ReadRemote(process, pebAddress, &peb) ||
      !ReadRemote(process, peb.processParameters, &parameters)) {
    return L"(unreadable)";
  }
  std::wstring line(parameters.commandLine.length / sizeof(WCHAR), L'\0');
  SIZE_T countRead = 0;
  ReadProcessMemory(process, parameters.commandLine.buffer, line.data(),
                    parameters.commandLine.length, &countRead);
  return line;
}

// The addresses in the process's committed, readable memory where one of `needles` begins.
std::vector<std::uintptr_t> FindCopies(HANDLE process, const std::vector<std::string>& needles) {
  std::vector<std::uintptr_t> found;
  MEMORY_BASIC_INFORMATION region;
  for (auto* at = static_cast<const char*>(nullptr);
       VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    DWORD unreadable = PAGE_NOACCESS | PAGE_GUARD;
    if (region.State != MEM_COMMIT || (region.Protect & unreadable) != 0) {
      continue;
    }
    std::string bytes(region.RegionSize, '\0');
    SIZE_T countRead = 0;
    if (!ReadProcessMemory(process, region.BaseAddress, bytes.data(), bytes.size(), &countRead)) {
      continue;
    }
    bytes.resize(countRead);
    for (const std::string& needle : needles) {
      for (std::size_t hit = bytes.find(needle); hit != std::string::npos;
           hit = bytes.find(needle, hit + 1)) {
        found.push_back(reinterpret_cast<std::uintptr_t>(region.BaseAddress) + hit);
      }
    }
  }
  return found;
}

void Report(HANDLE process, const std::wstring& password) {
  std::printf("command line: %s\n", Narrow(CommandLineOf(process), CP_UTF8).c_str());
  std::vector<std::string> needles;
  if (!password.empty()) {
    needles = {std::string(reinterpret_cast<const char*>(password.data()),
                           password.size() * sizeof(wchar_t)),
               Narrow(password, CP_UTF8), Narrow(password, CP_ACP)};
  }
  std::vector<std::uintptr_t> copies = FindCopies(process, needles);
  std::printf("password copies: %u\n", static_cast<unsigned>(copies.size()));
  for (std::uintptr_t address : copies) {
    std::printf("  at %08lx\n", static_cast<unsigned long>(address));
  }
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

int wmain(int argc, wchar_t** argv) {
  std::wstring commandLine = ChildCommandLine();
  std::wstring password = PasswordArgument(argc, argv);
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
          Report(child.hProcess, password);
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
