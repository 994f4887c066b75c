// Validation in place of a catch-all fault handler: GCC has no structured
// exception handling, so a reply handler and the host's delivery block are
// checked before the communication threads use them.
#include <atomic>
#include <cstdint>

#include "link/link.h"

namespace {

// The executable sections of the module holding the driver, found once at
// attach: asking the loader later, on a communication thread, could block
// on the loader lock that a detach holds.
struct CodeRange {
    uintptr_t Begin, End;
};
constexpr int kMaxRanges = 16;
CodeRange CodeRanges[kMaxRanges];
std::atomic<int> CodeRangeCount;

}  // namespace

void LocateDriverCode()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&LocateDriverCode), &module))
        return;
    const auto *base = reinterpret_cast<const uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    int count = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections && count < kMaxRanges; ++i, ++section) {
        if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE))
            continue;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(base) + section->VirtualAddress;
        CodeRanges[count++] = {begin, begin + section->Misc.VirtualSize};
    }
    CodeRangeCount = count;
}

bool IsDriverCode(const void *address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    const int count = CodeRangeCount.load();
    for (int i = 0; i < count; ++i)
        if (at >= CodeRanges[i].Begin && at < CodeRanges[i].End)
            return true;
    return false;
}

bool IsWritableMemory(void *address, size_t length)
{
    constexpr DWORD kWritable =
        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    auto at = reinterpret_cast<uintptr_t>(address);
    if (!address || at + length < at)
        return false;
    const uintptr_t end = at + length;
    // Asks the memory manager instead of touching the pages, so a guard page
    // of the host is never tripped.
    while (at < end) {
        MEMORY_BASIC_INFORMATION region = {};
        if (!VirtualQuery(reinterpret_cast<void *>(at), &region, sizeof region))
            return false;
        if (region.State != MEM_COMMIT || !(region.Protect & kWritable) ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
            return false;
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}
