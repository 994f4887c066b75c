// The settings file "cmmcfg.dat": DriverSettings as a raw 88-byte image. A
// load replaces the record whole or not at all.
#include "arm/settings.h"

#include <cstdio>
#include <cstring>

#include "link/link.h"

Published<DriverSettings> SettingsRecord;
char ConfigDirectory[128];
std::atomic<int32_t> ConfigDirectoryGiven;

namespace {

// Room for a 127-character directory, the backslash and the file name.
constexpr size_t kPathSize = 164;

bool FormatPath(char (&path)[kPathSize], const char *directory)
{
    std::memset(path, 0, sizeof path);
    int n = std::snprintf(path, sizeof path, "%s\\cmmcfg.dat", directory ? directory : "");
    return n > 0 && static_cast<size_t>(n) < sizeof path;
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
    char path[kPathSize];
    if (!FormatPath(path, directory))
        return 0;
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return 0;
    UpdateSettings([](DriverSettings &record) { record.RecordLength = sizeof record; });
    const DriverSettings record = SettingsInForce();
    std::fwrite(&record, sizeof record, 1, file);
    std::fclose(file);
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
    record.BaudRate = Line.BaudRate;
    record.Parity = Line.Parity;
    record.DataBits = Line.DataBits;
    record.StopBits = Line.StopBits;
    return record;
}

void UseSettings(const DriverSettings &record)
{
    Publish(SettingsRecord, record);
    Line = {record.BaudRate, record.Parity, record.DataBits, record.StopBits};
}

int32_t SaveSettingsIfGiven()
{
    return ConfigDirectoryGiven.load() ? SaveSettings(ConfigDirectory) : 0;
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
