/*
 * Win32 helpers for a host program: they find folders, load the driver and call its single entry
 * point. LoadCmmSpecific supplies the function pointer that CallCmm then uses for each request.
 * PortsInUse explains a failed open by looking for the drivers' named mutexes, and Now supplies
 * elapsed time.
 */
#include "host/dll_host.h"

#include <cstdio>
#include <cstring>

std::string ModuleFolder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A truncated path returns the full buffer size, so n >= sizeof path catches it.
    if (n == 0 || n >= sizeof path)
        return ".";
    std::string folder(path, n);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

std::string DefaultConfigDirectory(const char *name)
{
    char base[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    if (n == 0 || n >= sizeof base)
        n = GetTempPathA(sizeof base, base);
    std::string folder = n > 0 && n < sizeof base ? std::string(base, n) : std::string(".");
    // GetTempPathA ends its path with a backslash while LOCALAPPDATA normally has none, so one is
    // added only where needed.
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    folder += name;
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

bool IsFolder(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, directory bit included, so a missing path must be
    // ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

CmmSpecificFn LoadCmmSpecific(const std::string &path, const char *program, HMODULE *module)
{
    *module = LoadLibraryA(path.c_str());
    if (!*module) {
        // Read before fprintf, which could change the thread's last error.
        const DWORD error = GetLastError();
        if (error == ERROR_MOD_NOT_FOUND)
            std::fprintf(stderr, "%s: %s not found (give its path with --dll)\n", program, path.c_str());
        else
            std::fprintf(stderr, "%s: cannot load %s (error %lu)\n", program, path.c_str(), error);
        return nullptr;
    }
    auto entry = reinterpret_cast<CmmSpecificFn>(
        reinterpret_cast<void *>(GetProcAddress(*module, "CmmSpecific")));
    if (!entry)
        std::fprintf(stderr, "%s: %s exports no CmmSpecific\n", program, path.c_str());
    return entry;
}

std::string PortsInUse()
{
    std::string text;
    for (int number = 1; number <= 4; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, CMM_PORT_CLAIM, number);
        // Opening, unlike creating, succeeds only if the mutex already exists. The handle is
        // closed at once so that this program does not keep the claim alive.
        if (HANDLE claim = OpenMutexA(SYNCHRONIZE, FALSE, name)) {
            CloseHandle(claim);
            text += "COM" + std::to_string(number) + " is in use by another program\n";
        }
    }
    return text;
}

int32_t CallCmm(CmmSpecificFn entry, int32_t opcode, CmmRequest *request)
{
    // The local block lasts only for this call. CMM_START_DELIVERY needs a caller's block, since
    // the driver goes on writing to it after the return.
    CmmRequest local;
    if (!request) {
        std::memset(&local, 0, sizeof local);
        request = &local;
    }
    request->Opcode = opcode;
    return entry(request);
}

double Now()
{
    static LARGE_INTEGER frequency, start;
    LARGE_INTEGER now;
    // A zero frequency marks the first call, which sets the starting point and so returns nearly
    // 0.
    if (!frequency.QuadPart) {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
    }
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}
