// The driver's settings: the 88-byte record stored unchanged as
// "cmmcfg.dat" in the directory an open names, and that file. The stream,
// the mouse and the dialogs read it, so it lives below them all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "link/publication.h"

struct DriverSettings {
    int32_t RecordLength;        // 88 in every written file
    float ProbeDiameter[4];      // controller units
    int32_t FrontTone;           // Hz
    int32_t BackTone;            // Hz
    uint8_t MouseEnabled;        // the other three bytes of the word are kept
    uint8_t Word7Rest[3];
    int32_t MouseSpeed;
    int32_t Word9;               // carried along, read by nothing
    double Orientation[3];       // per axis class
    uint8_t MouseBackMode;       // a MouseBackMode of mouse/mouse.h
    uint8_t MouseAxisFlags;      // MouseAxisFlag bits of mouse/mouse.h
    uint8_t Word16Rest[2];
    // The line as the file holds it. The link's own copy is LineRecord: the
    // file's is taken into it at load and refreshed from it at save.
    uint32_t BaudRate;
    int32_t Parity;              // 'n' or 'e' in the low byte
    int32_t DataBits;
    int32_t StopBits;
    int32_t Volume;              // beeper volume, saved at close
};
static_assert(sizeof(DriverSettings) == 88, "settings file layout");
static_assert(offsetof(DriverSettings, ProbeDiameter) == 4, "word 1");
static_assert(offsetof(DriverSettings, FrontTone) == 20, "word 5");
static_assert(offsetof(DriverSettings, MouseEnabled) == 28, "word 7");
static_assert(offsetof(DriverSettings, MouseSpeed) == 32, "word 8");
static_assert(offsetof(DriverSettings, Word9) == 36, "word 9");
static_assert(offsetof(DriverSettings, Orientation) == 40, "words 10-15");
static_assert(offsetof(DriverSettings, MouseBackMode) == 64, "word 16");
static_assert(offsetof(DriverSettings, BaudRate) == 68, "word 17");
static_assert(offsetof(DriverSettings, Parity) == 72, "word 18");
static_assert(offsetof(DriverSettings, DataBits) == 76, "word 19");
static_assert(offsetof(DriverSettings, StopBits) == 80, "word 20");
static_assert(offsetof(DriverSettings, Volume) == 84, "word 21");

// The settings in force. The host's thread writes (opcodes, dialogs, the
// file); the receiver reads the mouse's fields for every sample and writes
// the orientation of a `_G` answer.
extern Published<DriverSettings> SettingsRecord;

inline DriverSettings ReadSettings()
{
    return ReadPublished(SettingsRecord);
}

template <typename Change>
void UpdateSettings(Change change)
{
    UpdatePublished(SettingsRecord, change);
}

// The whole record in force, as the file stores it: the settings with the
// link's line.
DriverSettings SettingsInForce();
// Puts a whole record in force: the settings and the link's line.
void UseSettings(const DriverSettings &record);

// The file. A load puts the record in force whole or not at all. A save
// writes the record in force to kSettingsFreshName in the same directory,
// flushes it and then replaces cmmcfg.dat with it: a crash, a full disk or
// a failed write leaves the previous file whole. 1 once the new file is in
// place; 0 (and an error in the trace) otherwise.
int32_t LoadSettings(const char *directory);
int32_t SaveSettings(const char *directory);
constexpr const char *kSettingsFreshName = "cmmcfg.new";

// The Win32 calls a save makes, replaceable as a set (tests make them fail).
struct FileCalls {
    HANDLE(WINAPI *CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *FlushFileBuffers)(HANDLE);
    BOOL(WINAPI *CloseHandle)(HANDLE);
    BOOL(WINAPI *MoveFileExA)(LPCSTR, LPCSTR, DWORD);
    BOOL(WINAPI *DeleteFileA)(LPCSTR);
};
extern FileCalls Files;            // tests replace members, then restore
extern const FileCalls Win32Files; // the real calls

// The directory text of an open's block (host thread only).
// ConfigDirectoryGiven is 1 once an open has named a usable directory; only
// then are settings loaded or saved on its behalf (detach included).
extern char ConfigDirectory[128];
extern std::atomic<int32_t> ConfigDirectoryGiven;
void TakeConfigDirectory(const char (&text)[128]);
// Saves to the open's directory when one was given; 0 otherwise.
int32_t SaveSettingsIfGiven();
// The file's settings in force again, except what the file cannot know
// better than the running driver: the line a running port was found at,
// and whether the mouse is on (opcodes 14 and 15 do not save). Nothing
// without a given directory or a usable file.
void ReloadSettings();

// The record as a freshly attached driver holds it.
void ResetSettings();
