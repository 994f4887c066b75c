// Helpers shared by the Win32 tests: whole-file I/O and the driver loaded
// as a host loads it.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arm/settings.h"
#include "include/cmmarm.h"

// The 32-bit words of cmmcfg.dat, named after the DriverSettings field each
// one holds, so that a test reading or writing the file says what it means.
enum SettingsWord : size_t {
    kWordRecordLength = offsetof(DriverSettings, RecordLength) / 4,
    kWordDiameters = offsetof(DriverSettings, ProbeDiameter) / 4,  // four words
    kWordFrontTone = offsetof(DriverSettings, FrontTone) / 4,
    kWordBackTone = offsetof(DriverSettings, BackTone) / 4,
    kWordMouseEnabled = offsetof(DriverSettings, MouseEnabled) / 4,
    kWordMouseSpeed = offsetof(DriverSettings, MouseSpeed) / 4,
    kWordMouseModes = offsetof(DriverSettings, MouseBackMode) / 4,  // back mode, axis flags << 8
    kWordBaud = offsetof(DriverSettings, BaudRate) / 4,
    kWordParity = offsetof(DriverSettings, Parity) / 4,
    kWordDataBits = offsetof(DriverSettings, DataBits) / 4,
    kWordStopBits = offsetof(DriverSettings, StopBits) / 4,
    kWordVolume = offsetof(DriverSettings, Volume) / 4,
    kSettingsWords = sizeof(DriverSettings) / 4,
};

// The C library's numbers switched to a locale that writes ',' for the
// decimal point, as a host may do, for as long as this lives; Name() is
// null where the system has no such locale.
class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        for (const char *name : {"German_Germany.1252", "German", "de-DE", "deu"})
            if (std::setlocale(LC_NUMERIC, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                name_ = name;
                return;
            }
        std::setlocale(LC_NUMERIC, "C");
    }
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
    DecimalCommaLocale(const DecimalCommaLocale &) = delete;
    DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;
    const char *Name() const { return name_; }

private:
    const char *name_ = nullptr;
};

inline std::string ReadFileBytes(const std::string &path)
{
    std::string bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, n);
        std::fclose(file);
    }
    return bytes;
}

inline bool WriteFileBytes(const std::string &path, const std::string &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

inline bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder under the current directory, which the rig keeps inside
// the test's own part of the prefix.
inline std::string MakeTestFolder(const char *name)
{
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    std::string path = std::string(cwd) + "\\" + name;
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

// The handles open in this process, counted one by one (Wine's
// GetProcessHandleCount answers 0): every value a handle can take below
// 64 Ki is asked for its information.
inline unsigned CountOpenHandles()
{
    unsigned count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

// The threads of this process.
inline unsigned CountThreads()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    unsigned count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

// The threads of this process that started in module's code (a driver's
// own threads, told apart from the system's).
inline std::vector<DWORD> ThreadsStartedIn(HMODULE module)
{
    using QueryThread = LONG(WINAPI *)(HANDLE, int, PVOID, ULONG, PULONG);
    constexpr int kStartAddress = 9;  // ThreadQuerySetWin32StartAddress
    auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    std::vector<DWORD> found;
    if (!query || !module)
        return found;
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(module);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const uintptr_t end = base + nt->OptionalHeader.SizeOfImage;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        uintptr_t start = 0;
        if (query(thread, kStartAddress, &start, sizeof start, nullptr) == 0 && start >= base &&
            start < end)
            found.push_back(entry.th32ThreadID);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

// Waits (bounded) for a thread to end; true for one that is gone already.
inline bool ThreadEnded(DWORD id, DWORD ms)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread)
        return true;
    const bool ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

// Committed private memory, region by region (Wine's process counters
// answer 0 for it). The calling thread's own stack is left out: how much of
// it is committed is how deep the caller has ever been, a mark that only
// rises and that says nothing of what the process holds.
inline size_t CountPrivateBytes()
{
    size_t bytes = 0;
    MEMORY_BASIC_INFORMATION own = {};
    VirtualQuery(&own, &own, sizeof own);
    const PVOID ownStack = own.AllocationBase;
    MEMORY_BASIC_INFORMATION region;
    for (const char *at = nullptr;
         VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize;
         at = static_cast<const char *>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE &&
            region.AllocationBase != ownStack)
            bytes += region.RegionSize;
        if (static_cast<const char *>(region.BaseAddress) + region.RegionSize < at)
            break;
    }
    return bytes;
}

// What a process holds: for checks that nothing is left running.
struct Usage {
    unsigned Handles;
    unsigned Threads;
    size_t PrivateBytes;
};

inline Usage Measure()
{
    return {CountOpenHandles(), CountThreads(), CountPrivateBytes()};
}

// cmmarm.dll loaded with LoadLibrary, unloaded (detach) on destruction.
class DriverLibrary {
public:
    DriverLibrary() : module_(LoadLibraryA(CMMARM_DLL_PATH))
    {
        if (module_)
            entry_ = reinterpret_cast<CmmSpecificFn>(
                reinterpret_cast<void *>(GetProcAddress(module_, "CmmSpecific")));
    }
    ~DriverLibrary() { Unload(); }
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    bool Loaded() const { return module_ && entry_; }
    int32_t Call(CmmRequest *request) const { return entry_(request); }
    int32_t Call(int32_t opcode) const
    {
        CmmRequest request = {};
        request.Opcode = opcode;
        return entry_(&request);
    }
    // Opcode 1 as a host calls it: its window, its settings folder and its
    // help function (none when null).
    int32_t Open(HWND owner, const std::string &folder, void(__cdecl *help)(HWND) = nullptr) const
    {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Open.Opcode = CMM_OPEN;
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner));
        std::strncpy(request.Open.ConfigDirectory, folder.c_str(), sizeof request.Open.ConfigDirectory - 1);
        request.Open.HelpFunction = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(help));
        return entry_(&request);
    }
    void Unload()
    {
        if (module_)
            FreeLibrary(module_);
        module_ = nullptr;
        entry_ = nullptr;
    }

private:
    HMODULE module_;
    CmmSpecificFn entry_ = nullptr;
};
