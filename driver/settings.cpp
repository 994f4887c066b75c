// The settings file "cmmcfg.dat": DriverSettings as a raw 88-byte image. A
// load replaces the record whole or not at all.
#include <cstdio>
#include <cstring>

#include "driver/state.h"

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
    struct DriverSettings record;
    if (std::fread(&record, sizeof record, 1, file) == 1 &&
        record.RecordLength == static_cast<int32_t>(sizeof record))
        std::memcpy(&DriverSettings, &record, sizeof record);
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
    DriverSettings.RecordLength = sizeof(struct DriverSettings);
    std::fwrite(&DriverSettings, sizeof(struct DriverSettings), 1, file);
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
