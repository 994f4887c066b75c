// The settings file "cmmcfg.dat": DriverSettings as a raw 88-byte image. A
// load replaces the record whole or not at all; a save writes a new file
// beside it and puts it in place, so the previous file stays whole until
// the new one is.
#include "arm/settings.h"

#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "link/trace.h"

const FileCalls Win32Files = {::CreateFileA, ::WriteFile, ::FlushFileBuffers,
                              ::CloseHandle, ::MoveFileExA, ::DeleteFileA};
FileCalls Files = Win32Files;

Published<DriverSettings> SettingsRecord;
char ConfigDirectory[128];
std::atomic<int32_t> ConfigDirectoryGiven;

namespace {

// Room for a 127-character directory, the backslash and the file name.
constexpr size_t kPathSize = 164;

bool FormatPath(char (&path)[kPathSize], const char *directory, const char *name = "cmmcfg.dat")
{
    std::memset(path, 0, sizeof path);
    int n = std::snprintf(path, sizeof path, "%s\\%s", directory ? directory : "", name);
    return n > 0 && static_cast<size_t>(n) < sizeof path;
}

// Writes the whole image to a new file at path and flushes it; false, with
// the file removed, on any failure (a full disk writes short).
bool WriteWhole(const char *path, const void *bytes, DWORD size)
{
    HANDLE file = Files.CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool whole = Files.WriteFile(file, bytes, size, &written, nullptr) && written == size;
    whole = whole && Files.FlushFileBuffers(file);
    whole = Files.CloseHandle(file) && whole;
    if (!whole)
        Files.DeleteFileA(path);
    return whole;
}

}  // namespace

int32_t LoadSettings(const char *directory)
{
    char path[kPathSize];
    if (!FormatPath(path, directory))
        return 0;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return 0;
    DriverSettings record;
    if (std::fread(&record, sizeof record, 1, file) == 1 &&
        record.RecordLength == static_cast<int32_t>(sizeof record))
        UseSettings(record);
    std::fclose(file);
    return 1;
}

int32_t SaveSettings(const char *directory)
{
    char path[kPathSize], fresh[kPathSize];
    if (!FormatPath(path, directory) || !FormatPath(fresh, directory, kSettingsFreshName))
        return 0;
    UpdateSettings([](DriverSettings &record) { record.RecordLength = sizeof record; });
    const DriverSettings record = SettingsInForce();
    if (!WriteWhole(fresh, &record, sizeof record)) {
        ARM_ERROR("%s: cannot be written (%lu)", fresh, GetLastError());
        return 0;
    }
    if (!Files.MoveFileExA(fresh, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ARM_ERROR("%s: cannot be put in place (%lu)", path, GetLastError());
        Files.DeleteFileA(fresh);
        return 0;
    }
    return 1;
}

void TakeConfigDirectory(const char (&text)[128])
{
    // A text without its terminator inside the field would be cut into a
    // path naming some other folder: such a directory is not used at all.
    const void *end = std::memchr(text, 0, sizeof text);
    std::memset(ConfigDirectory, 0, sizeof ConfigDirectory);
    if (!end) {
        ConfigDirectoryGiven = 0;
        return;
    }
    std::memcpy(ConfigDirectory, text, static_cast<const char *>(end) - text);
    ConfigDirectoryGiven = 1;
}

DriverSettings SettingsInForce()
{
    DriverSettings record = ReadSettings();
    const LinkSettings line = ReadLineSettings();
    record.BaudRate = line.BaudRate;
    record.Parity = line.Parity;
    record.DataBits = line.DataBits;
    record.StopBits = line.StopBits;
    return record;
}

void UseSettings(const DriverSettings &record)
{
    Publish(SettingsRecord, record);
    PublishLineSettings({record.BaudRate, record.Parity, record.DataBits, record.StopBits});
}

int32_t SaveSettingsIfGiven()
{
    return ConfigDirectoryGiven.load() ? SaveSettings(ConfigDirectory) : 0;
}

void ReloadSettings()
{
    if (!ConfigDirectoryGiven.load())
        return;
    const DriverSettings before = SettingsInForce();
    const bool portOpen = PortOpen.load() != 0;
    if (!LoadSettings(ConfigDirectory))
        return;
    UpdateSettings([&before](DriverSettings &settings) { settings.MouseEnabled = before.MouseEnabled; });
    if (portOpen)
        PublishLineSettings({before.BaudRate, before.Parity, before.DataBits, before.StopBits});
}

void ResetSettings()
{
    std::memset(ConfigDirectory, 0, sizeof ConfigDirectory);
    ConfigDirectoryGiven = 0;
    DriverSettings record = {};
    record.FrontTone = 300;
    record.BackTone = 600;
    record.MouseSpeed = 500;
    record.BaudRate = 9600;
    record.Parity = kParityNone;
    record.DataBits = 8;
    record.StopBits = 1;
    UseSettings(record);
}
