// The driver as a host sees it: loaded with LoadLibrary, driven through
// CmmSpecific, unloaded with FreeLibrary.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "tests/win32/support.h"

namespace {

CmmRequest Poisoned(int32_t opcode)
{
    CmmRequest request;
    std::memset(&request, 0xA5, sizeof request);
    request.Opcode = opcode;
    return request;
}

TEST(DriverApi, ExportsOnlyCmmSpecific)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    HMODULE module = GetModuleHandleA("cmmarm.dll");
    ASSERT_NE(module, nullptr);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(module);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(reinterpret_cast<BYTE *>(module) + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto *exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY *>(reinterpret_cast<BYTE *>(module) + dir.VirtualAddress);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    auto *names = reinterpret_cast<DWORD *>(reinterpret_cast<BYTE *>(module) + exports->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char *>(module) + names[0], "CmmSpecific");

    // A host ships the DLL alone: it imports from the system's DLLs only.
    const std::set<std::string> system = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "COMCTL32.DLL",
                                          "MSVCRT.DLL"};
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(imports.VirtualAddress, 0u);
    std::string others;
    for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(reinterpret_cast<BYTE *>(module) +
                                                                    imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        std::string name = reinterpret_cast<const char *>(module) + entry->Name;
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!system.count(name))
            others += " " + name;
    }
    EXPECT_EQ(others, "") << "imports beyond the system's DLLs";
}

// Before any open: opcodes without an operation, the help call with no help
// function, and the opcodes that need an open answer without writing a byte.
TEST(DriverApi, OpcodesThatDoNothingYetLeaveTheBlockUntouched)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    EXPECT_EQ(driver.Call(nullptr), 0);
    struct Case {
        int32_t opcode, answer;
    } const cases[] = {
        {0, 0}, {7, 0}, {8, 0}, {26, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0},
        {CMM_HELP, 1}, {CMM_GET_ARM_INFO, 0}, {CMM_GET_PROBE_TABLE, 0}, {CMM_START_DELIVERY, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opcode);
        CmmRequest request = Poisoned(c.opcode);
        CmmRequest before = request;
        EXPECT_EQ(driver.Call(&request), c.answer);
        EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
    }
}

TEST(DriverApi, InterfaceMarkWritesOnlyItsWord)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    CmmRequest request;
    std::memset(&request, 0, sizeof request);
    request.Opcode = CMM_INTERFACE_MARK;
    EXPECT_EQ(driver.Call(&request), 1);
    EXPECT_EQ(request.InterfaceMark.Mark, -513);
    for (size_t i = 4; i < sizeof request; ++i) {
        if (i < 156 || i >= 160) {
            ASSERT_EQ(request.Bytes[i], 0) << "byte " << i;
        }
    }
    EXPECT_EQ(request.Opcode, CMM_INTERFACE_MARK);
}

// Detach without an open must not write "\cmmcfg.dat" at the root of the
// current drive: that file may hold another host's settings.
TEST(DriverApi, UnloadWithoutOpenLeavesTheRootSettingsFileAlone)
{
    const std::string rootFile = "\\cmmcfg.dat";
    const std::string foreign(88, '\x5A');
    ASSERT_TRUE(WriteFileBytes(rootFile, foreign));
    {
        DriverLibrary driver;
        ASSERT_TRUE(driver.Loaded());
    }
    EXPECT_EQ(ReadFileBytes(rootFile), foreign);
    DeleteFileA(rootFile.c_str());

    {
        DriverLibrary driver;
        ASSERT_TRUE(driver.Loaded());
    }
    EXPECT_FALSE(FileExists(rootFile));
}

}  // namespace
