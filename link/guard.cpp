// Validation in place of a catch-all fault handler: GCC has no structured
// exception handling, so a reply handler and the host's delivery block are
// checked before the communication threads use them.
#include <cstdint>

#include "link/link.h"

bool IsDriverCode(const void *address)
{
    HMODULE module = nullptr;
    if (!address ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&IsDriverCode), &module))
        return false;
    // The image headers of a loaded module are mapped and stay valid.
    const auto *base = reinterpret_cast<const uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE))
            continue;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(base) + section->VirtualAddress;
        if (at >= begin && at - begin < section->Misc.VirtualSize)
            return true;
    }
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
