/* cmmarm.h: the public interface of cmmarm.dll, the driver of the
 * articulated measuring arm, for host programs.
 *
 * The driver exports one function, CmmSpecific, taking a CmmRequest block
 * whose first 32-bit field is an opcode. Every field offset below is part of
 * the library's binary interface and is checked at compile time.
 *
 * Returns: 1 for success and 0 for failure, unless the opcode says
 * otherwise; the dialog opcodes return the dialog's result, or -1 when the
 * dialog cannot be created. A null block and an opcode outside 1 to 25
 * return 0 and change nothing.
 *
 * Threads: call CmmSpecific from the thread that runs the host's message
 * loop; the modal dialogs run their loop on it. Position samples are
 * delivered from the driver's own threads (see CMM_START_DELIVERY).
 *
 * Building: link lib/cmmarm.lib (Microsoft) or lib/libcmmarm.dll.a
 * (mingw-w64) of the release; the 32-bit cmmarm.dll needs only the system's
 * own DLLs (kernel32, user32, gdi32, comctl32, msvcrt): ship it alone beside
 * the host. */
#ifndef CMMARM_H
#define CMMARM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

enum CmmOpcode {
    CMM_OPEN = 1,              /* record window, directory, help; connect */
    CMM_CLOSE = 2,             /* save the settings, end the link */
    CMM_GET_ARM_INFO = 3,      /* arm identity, calibration date, version */
    CMM_GET_PROBE_TABLE = 4,   /* tip offsets, diameters, current probe */
    CMM_START_DELIVERY = 5,    /* copy every sample into this block */
    CMM_STOP_DELIVERY = 6,
    CMM_PROBES_DIALOG = 9,     /* ends with 10, 11 or 12: call that opcode */
    CMM_PROBE_LENGTH_DIALOG = 10,
    CMM_DIGITIZE_HOLE = 11,    /* single-hole calibration */
    CMM_DIGITIZE_SPHERE = 12,  /* 1" sphere calibration */
    CMM_SELECT_PROBE = 13,
    CMM_MOUSE_ON = 14,
    CMM_MOUSE_OFF = 15,
    CMM_KEYS_ON = 16,          /* type keys on button presses */
    CMM_KEYS_OFF = 17,
    CMM_SETTINGS_DIALOG = 18,
    CMM_TEMPERATURE_DIALOG = 19,
    CMM_DIAGNOSTICS_DIALOG = 20,
    CMM_TERMINAL_DIALOG = 21,
    CMM_HELP = 22,             /* call the help function given at open */
    CMM_SEND_D0 = 23,
    CMM_SEND_D1 = 24,
    CMM_INTERFACE_MARK = 25    /* writes -513 at offset 156 */
};

/* ArmSample.Flags. A fresh sample reads CMM_SAMPLE_STORED alone; a timed-out
 * poll's copy of the previous one adds CMM_SAMPLE_STALE; CMM_SAMPLE_FAULT is
 * added while a controller fault is being handled. A delivery is never 0.
 * While the driver copies into the host's block, the block's Flags reads
 * CMM_SAMPLE_WRITING alone: it is written first and the sample's own flags
 * last, so CmmReadSample below can tell a whole copy from a mixed one. */
enum CmmSampleFlag {
    CMM_SAMPLE_STORED = 1,     /* a reply was parsed and stored */
    CMM_SAMPLE_STALE = 2,      /* the previous sample again: the poll timed out */
    CMM_SAMPLE_FAULT = 4,      /* the controller reported a fault */
    CMM_SAMPLE_WRITING = 0x80  /* the block only: a copy is under way */
};

/* ArmSample.Status, the controller's status word: the buttons held, and a
 * fault whenever any bit of CMM_STATUS_FAULT_BITS is set. ArmSample.Buttons
 * holds the same bits: [0] is 0 or CMM_STATUS_FRONT, [1] 0 or CMM_STATUS_BACK. */
enum CmmStatusBit {
    CMM_STATUS_BACK = 1,       /* BACK button down */
    CMM_STATUS_FRONT = 2,      /* FRONT button down */
    CMM_STATUS_FAULT_BITS = 0xFFFC
};

/* The position sample, 88 bytes, as copied into the host's block after
 * CMM_START_DELIVERY. Coordinates are the controller's own units.
 *
 * Delivery: after CMM_START_DELIVERY the driver's threads overwrite the
 * block's first 88 bytes with every sample (word 0, the opcode, reads 0
 * afterwards) until CMM_STOP_DELIVERY; the block must stay alive and
 * writable until then. SampleEvent is 0 until the first delivery brings the
 * handle. It is a manual-reset event: the driver sets it after each fresh
 * sample and never resets it; the host resets it before reading the block.
 * A poll that times out copies the previous sample again with
 * CMM_SAMPLE_STALE set and sets no event (about once a second while the controller is
 * silent): watch the flags byte to see those. Read the block with
 * CmmReadSample, never field by field: the driver may write it meanwhile. */
struct ArmSample {
    uint32_t Reserved0;     /* always 0 */
    uint32_t Flags;         /* CmmSampleFlag bits (only the low byte is used) */
    uint32_t Status;        /* the controller's status word: CmmStatusBit */
    uint8_t Buttons[4];     /* [0] FRONT (0 or 2), [1] BACK (0 or 1) */
    double X, Y, Z;
    double Value4, Value5;  /* probe direction angles, degrees */
    double Value6;
    double Temperature;     /* degrees Celsius */
    uint32_t Reserved18, Reserved19;
    uint32_t SampleEvent;   /* HANDLE of the event set after each fresh sample */
    uint32_t Reserved21;
};

/* A port in use. The driver opens COMn for its sole use, so on Windows a
 * port another program holds does not open, and CMM_OPEN searches on past
 * it. Under Wine a serial port opens for any number of programs whatever
 * the share mode asked; so while the driver holds COMn it also holds a
 * named mutex, CMM_PORT_CLAIM with n, and a second driver takes a port
 * whose mutex exists for one that does not open. A host that found no arm
 * can look for the mutex (OpenMutexA with SYNCHRONIZE) to say why. */
#define CMM_PORT_CLAIM "cmmarm COM%d"

#define CMM_REQUEST_SIZE 160

/* The request block. Allocate CMM_REQUEST_SIZE bytes (or the union) and set
 * Opcode; each opcode reads and writes only its own fields. Window handles
 * and function pointers are 32-bit values. */
union CmmRequest {
    int32_t Opcode;
    struct {
        int32_t Opcode;
        uint32_t OwnerWindow;           /* HWND: parent of every dialog */
        char ConfigDirectory[128];      /* folder of "cmmcfg.dat" */
        uint32_t HelpFunction;          /* void (*)(HWND), or 0 */
    } Open;
    struct {
        int32_t Opcode;
        char Identity[32];
        char CalibrationDate[32];
        int32_t ControllerVersion;      /* e.g. 461 for 4.61 */
        float UnitScale;
    } ArmInfo;
    struct {
        int32_t Opcode;
        int32_t Unused;
        double Tips[4][3];              /* x, y, z of probes 0 to 3 */
        double Diameters[4];            /* host units */
        double CalibrationError;        /* of the current probe */
        int32_t CurrentProbe;
    } ProbeTable;
    struct ArmSample Sample;            /* CMM_START_DELIVERY target */
    struct {
        int32_t Opcode;
        int32_t Index;                  /* 0 to 3 */
        double Diameter;                /* host units */
    } SelectProbe;
    struct {
        int32_t Opcode;
        int32_t FrontKey;               /* virtual-key code 0 to 255, 0 none */
        int32_t BackKey;
    } Keys;
    struct {
        int32_t Opcode;
        unsigned char Unused[152];
        int32_t Mark;                   /* receives -513 */
    } InterfaceMark;
    unsigned char Bytes[CMM_REQUEST_SIZE];
};

#ifndef __cplusplus
typedef struct ArmSample ArmSample;
typedef union CmmRequest CmmRequest;
#endif

/* The one export: undecorated, C calling convention. */
typedef int32_t (*CmmSpecificFn)(union CmmRequest *request);
int32_t CmmSpecific(union CmmRequest *request);

#ifdef __cplusplus
}
#define CMMARM_CHECK(cond) static_assert(cond, #cond)
#else
#define CMMARM_CHECK(cond) _Static_assert(cond, #cond)
#endif

CMMARM_CHECK(sizeof(struct ArmSample) == 88);
CMMARM_CHECK(offsetof(struct ArmSample, Flags) == 4);
CMMARM_CHECK(offsetof(struct ArmSample, Status) == 8);
CMMARM_CHECK(offsetof(struct ArmSample, Buttons) == 12);
CMMARM_CHECK(offsetof(struct ArmSample, X) == 16);
CMMARM_CHECK(offsetof(struct ArmSample, Y) == 24);
CMMARM_CHECK(offsetof(struct ArmSample, Z) == 32);
CMMARM_CHECK(offsetof(struct ArmSample, Value4) == 40);
CMMARM_CHECK(offsetof(struct ArmSample, Value5) == 48);
CMMARM_CHECK(offsetof(struct ArmSample, Value6) == 56);
CMMARM_CHECK(offsetof(struct ArmSample, Temperature) == 64);
CMMARM_CHECK(offsetof(struct ArmSample, Reserved18) == 72);
CMMARM_CHECK(offsetof(struct ArmSample, SampleEvent) == 80);
CMMARM_CHECK(offsetof(struct ArmSample, Reserved21) == 84);

CMMARM_CHECK(sizeof(union CmmRequest) == CMM_REQUEST_SIZE);
CMMARM_CHECK(offsetof(union CmmRequest, Open.OwnerWindow) == 4);
CMMARM_CHECK(offsetof(union CmmRequest, Open.ConfigDirectory) == 8);
CMMARM_CHECK(offsetof(union CmmRequest, Open.HelpFunction) == 136);
CMMARM_CHECK(offsetof(union CmmRequest, ArmInfo.Identity) == 4);
CMMARM_CHECK(offsetof(union CmmRequest, ArmInfo.CalibrationDate) == 36);
CMMARM_CHECK(offsetof(union CmmRequest, ArmInfo.ControllerVersion) == 68);
CMMARM_CHECK(offsetof(union CmmRequest, ArmInfo.UnitScale) == 72);
CMMARM_CHECK(offsetof(union CmmRequest, ProbeTable.Tips) == 8);
CMMARM_CHECK(offsetof(union CmmRequest, ProbeTable.Diameters) == 104);
CMMARM_CHECK(offsetof(union CmmRequest, ProbeTable.CalibrationError) == 136);
CMMARM_CHECK(offsetof(union CmmRequest, ProbeTable.CurrentProbe) == 144);
CMMARM_CHECK(offsetof(union CmmRequest, Sample) == 0);
CMMARM_CHECK(offsetof(union CmmRequest, SelectProbe.Index) == 4);
CMMARM_CHECK(offsetof(union CmmRequest, SelectProbe.Diameter) == 8);
CMMARM_CHECK(offsetof(union CmmRequest, Keys.FrontKey) == 4);
CMMARM_CHECK(offsetof(union CmmRequest, Keys.BackKey) == 8);
CMMARM_CHECK(offsetof(union CmmRequest, InterfaceMark.Mark) == 156);

#undef CMMARM_CHECK

/* CmmReadSample: the block's sample copied whole into *out, and the block's
 * flags cleared so that the next delivery, fresh or stale, shows as news.
 * Returns the flags of the sample copied (0: nothing delivered since the
 * last read; the copy is the last sample again), or -1 while the driver is
 * in the middle of its copy and was held there (its thread preempted): call
 * again at the next wake; a fresh sample's event is set after its copy.
 * Reset the sample event before the call, not after.
 *
 * The flags are taken (compare-and-swap to 0) before the copy and looked at
 * after it: a delivery that began meanwhile has put its own there, so the
 * copy may be mixed and is made again from that delivery. Every delivery
 * writes CMM_SAMPLE_WRITING first and its non-zero flags last. Needs no
 * windows.h; C and C++, mingw-w64, clang-cl and Microsoft's compiler. */
#if defined(__GNUC__) || defined(__clang__)
#define CMMARM_TAKE_FLAGS(p, expected) __sync_val_compare_and_swap((p), (expected), 0u)
#define CMMARM_PAUSE() __builtin_ia32_pause()
#elif defined(_MSC_VER)
#include <intrin.h>
#define CMMARM_TAKE_FLAGS(p, expected) \
    ((uint32_t)_InterlockedCompareExchange((volatile long *)(p), 0, (long)(expected)))
#define CMMARM_PAUSE() _mm_pause()
#endif
/* A test's hook in the middle of the copy, where a preempted host stops. */
#ifndef CMM_SAMPLE_COPY_SEAM
#define CMM_SAMPLE_COPY_SEAM() ((void)0)
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define CMMARM_INLINE static inline
#else
#define CMMARM_INLINE static __inline
#endif

CMMARM_INLINE int32_t CmmReadSample(volatile struct ArmSample *block, struct ArmSample *out)
{
    volatile const uint32_t *from = (volatile const uint32_t *)block;
    uint32_t words[sizeof(struct ArmSample) / 4];
    int tries, i;
    /* A copy takes the driver well under a microsecond: this many looks
     * only run out when its thread lost the processor in the middle. */
    for (tries = 0; tries < 4096; ++tries) {
        const uint32_t flags = block->Flags;
        if (flags & CMM_SAMPLE_WRITING) {
            CMMARM_PAUSE();
            continue;
        }
        if (CMMARM_TAKE_FLAGS(&block->Flags, flags) != flags)
            continue;
        for (i = 0; i < (int)(sizeof words / 4); ++i) {
            words[i] = from[i];
            if (i == 5) {
                CMM_SAMPLE_COPY_SEAM();
            }
        }
        if (block->Flags == 0) {
            words[1] = flags;
            memcpy(out, words, sizeof words);
            return (int32_t)flags;
        }
    }
    return -1;
}

#endif
