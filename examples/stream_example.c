/* A complete small host of cmmarm.dll: find the arm, print its identity,
 * take ten position samples, then stop the delivery and close.
 *
 *   stream_example [PATH_OF_CMMARM_DLL]
 *
 * Build: i686-w64-mingw32-gcc stream_example.c -I include -o stream_example.exe
 * (the DLL is 32-bit; it needs only the system's own DLLs). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "cmmarm.h"

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "cmmarm.dll";
    HMODULE dll = LoadLibraryA(path);
    if (!dll) {
        fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return 1;
    }
    CmmSpecificFn cmm = (CmmSpecificFn)(void *)GetProcAddress(dll, "CmmSpecific");

    /* The driver's dialogs and message boxes need an owner window, and
     * delivery needs an open that gave one. */
    HWND window = CreateWindowA("STATIC", "example", 0, 0, 0, 0, 0, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
    if (!window) {
        fprintf(stderr, "no window (is there a display?)\n");
        return 1;
    }

    union CmmRequest open;
    memset(&open, 0, sizeof open);
    open.Open.Opcode = CMM_OPEN;
    open.Open.OwnerWindow = (uint32_t)(uintptr_t)window;
    /* An existing folder: cmmcfg.dat is read at open and written at close. */
    GetTempPathA(sizeof open.Open.ConfigDirectory, open.Open.ConfigDirectory);
    if (cmm(&open) != 1) {
        fprintf(stderr, "no arm found on COM1 to COM4\n");
        FreeLibrary(dll);
        return 2;
    }

    union CmmRequest info;
    memset(&info, 0, sizeof info);
    info.Opcode = CMM_GET_ARM_INFO;
    if (cmm(&info) == 1)
        printf("arm %.31s, calibrated %.31s, controller version %d\n", info.ArmInfo.Identity,
               info.ArmInfo.CalibrationDate, info.ArmInfo.ControllerVersion);

    /* The block receives every sample until CMM_STOP_DELIVERY: it must stay
     * alive (and writable) until then. */
    static union CmmRequest block;
    memset(&block, 0, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    cmm(&block);

    /* The event's handle appears in the block with the first sample. */
    for (int i = 0; i < 500 && block.Sample.SampleEvent == 0; ++i)
        Sleep(10);
    HANDLE ready = (HANDLE)(uintptr_t)block.Sample.SampleEvent;
    int taken = 0;
    while (ready && taken < 10) {
        if (WaitForSingleObject(ready, 2000) != WAIT_OBJECT_0) {
            /* A timed-out poll copies the last sample again marked stale
             * and sets no event: the flags byte tells. */
            if (block.Sample.Flags & CMM_SAMPLE_STALE)
                printf("controller silent: the last sample, marked stale\n");
            continue;
        }
        ResetEvent(ready); /* the host resets it; the driver only sets it */
        struct ArmSample s = block.Sample;
        printf("x %10.4f  y %10.4f  z %10.4f  T %6.2f%s\n", s.X, s.Y, s.Z, s.Temperature,
               s.Buttons[0] ? "  FRONT" : "");
        ++taken;
    }

    union CmmRequest request;
    memset(&request, 0, sizeof request);
    request.Opcode = CMM_STOP_DELIVERY;
    cmm(&request);
    request.Opcode = CMM_CLOSE;
    cmm(&request);
    FreeLibrary(dll);
    DestroyWindow(window);
    printf("%d samples\n", taken);
    return ready ? 0 : 1;
}
