// The few fields of the process environment block that the command line is reached through, as
// Microsoft documents them for NtQueryInformationProcess: ProcessBasicInformation's
// PebBaseAddress, the PEB's ProcessParameters and their CommandLine. The reserved parts keep
// the documented offsets; nothing else of these records is read.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

struct CountedWideString {  // UNICODE_STRING
  USHORT length;            // in bytes, without a terminator
  USHORT maximumLength;
  WCHAR* buffer;
};

struct ProcessParameters {  // RTL_USER_PROCESS_PARAMETERS
  BYTE reserved1[16];
  void* reserved2[10];
  CountedWideString imagePathName;
  CountedWideString commandLine;
};

struct ProcessEnvironmentBlock {  // PEB
  BYTE reserved1[2];
  BYTE beingDebugged;
  BYTE reserved2[1];
  void* reserved3[2];
  void* loaderData;
  ProcessParameters* processParameters;
};

struct ProcessBasicInformation {  // PROCESS_BASIC_INFORMATION
  void* reserved1;
  ProcessEnvironmentBlock* pebBaseAddress;
  void* reserved2[2];
  ULONG_PTR uniqueProcessId;
  void* reserved3;
};

// The address of a process's PEB (in that process's memory), or null. ntdll's function is
// looked up rather than imported, so that the program imports nothing beyond the usual DLLs.
inline ProcessEnvironmentBlock* PebAddress(HANDLE process) noexcept {
  using QueryInformation = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) {
    return nullptr;
  }
  auto query = reinterpret_cast<QueryInformation>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
  constexpr int kProcessBasicInformation = 0;
  ProcessBasicInformation information{};
  if (query == nullptr ||
      query(process, kProcessBasicInformation, &information, sizeof information, nullptr) < 0) {
    return nullptr;
  }
  return information.pebBaseAddress;
}
