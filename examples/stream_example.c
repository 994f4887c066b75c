/* A complete small host of cmmarm.dll: find the arm, print its identity,
 * take ten position samples, then stop the delivery and close. It calls
 * CmmSpecific through the import library; cmmarm.dll sits beside the .exe.
 *
 * Build, from the release's examples/ folder (the DLL is 32-bit), with the
 * build file of the toolchain: Makefile.msvc (nmake, Microsoft's),
 * Makefile.mingw (mingw-w64) or Makefile.clang-cl (clang-cl on Linux);
 * docs/README.md gives each route whole. cmmarm.dll goes beside
 * stream_example.exe. In the source tree scripts/build builds it into
 * build/win32/examples/, the DLL beside it. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "cmmarm.h"

int main(void)
{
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
    if (CmmSpecific(&open) != 1) {
        fprintf(stderr, "no arm found on COM1 to COM4\n");
        return 2;
    }

    union CmmRequest info;
    memset(&info, 0, sizeof info);
    info.Opcode = CMM_GET_ARM_INFO;
    if (CmmSpecific(&info) == 1)
        printf("arm %.31s, calibrated %.31s, controller version %d.%02d\n", info.ArmInfo.Identity,
               info.ArmInfo.CalibrationDate, (int)(info.ArmInfo.ControllerVersion / 100),
               (int)(info.ArmInfo.ControllerVersion % 100));

    /* The block receives every sample until CMM_STOP_DELIVERY: it must stay
     * alive (and writable) until then. */
    static union CmmRequest block;
    memset(&block, 0, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    CmmSpecific(&block);

    /* The event's handle appears in the block with the first sample. */
    for (int i = 0; i < 500 && block.Sample.SampleEvent == 0; ++i)
        Sleep(10);
    HANDLE ready = (HANDLE)(uintptr_t)block.Sample.SampleEvent;
    int taken = 0;
    while (ready && taken < 10) {
        struct ArmSample s;
        if (WaitForSingleObject(ready, 2000) != WAIT_OBJECT_0) {
            /* A timed-out poll copies the last sample again marked stale
             * and sets no event: the flags tell. */
            const int32_t flags = CmmReadSample(&block.Sample, &s);
            if (flags > 0 && (flags & CMM_SAMPLE_STALE))
                printf("controller silent: the last sample, marked stale\n");
            continue;
        }
        ResetEvent(ready); /* the host resets it, before the read */
        /* Whole, though the driver may write the block meanwhile; -1: the
         * driver is in the middle of a copy, whose event comes after it. */
        if (CmmReadSample(&block.Sample, &s) < 0)
            continue;
        printf("x %10.4f  y %10.4f  z %10.4f  T %6.2f%s\n", s.X, s.Y, s.Z, s.Temperature,
               s.Buttons[0] ? "  FRONT" : "");
        ++taken;
    }

    union CmmRequest request;
    memset(&request, 0, sizeof request);
    request.Opcode = CMM_STOP_DELIVERY;
    CmmSpecific(&request);
    request.Opcode = CMM_CLOSE;
    CmmSpecific(&request);
    DestroyWindow(window);
    printf("%d samples\n", taken);
    return ready ? 0 : 1;
}
