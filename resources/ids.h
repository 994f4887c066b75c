/* Resource ids of cmmarm.dll: dialog templates, their controls, bitmaps, the
 * icon and the string table. Included by the .rc files (windres) and by the
 * C++ code, so it holds only #define lines and comments: no C++ syntax.
 * One prefix per dialog; two dialogs may reuse a number, each under its own
 * name. IDOK (1), IDCANCEL (2) and IDHELP (9) come from windows.h. */
#ifndef CMMARM_RESOURCES_IDS_H
#define CMMARM_RESOURCES_IDS_H

/* Controls that the code never addresses: labels, group boxes, frames. */
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

/* ---- Dialog templates ----
 * Named, not numbered: a template written as "IDD_PROBES DIALOGEX ..." is
 * the resource named PROBES_BOX, which the code opens by the same macro. */
#define IDD_SETTINGS "GENERALSETBOX"
#define IDD_PROBES "PROBES_BOX"
#define IDD_LENGTH "REMARK_BOX"
#define IDD_DIGITIZE "DIGITIZE_BOX"
#define IDD_DIAG "DIAGDISPLAY_BOX"
#define IDD_STATS "STATSDISPLAY_BOX"
#define IDD_TEMP "DIAGTEMPERATURE_BOX"
#define IDD_TERMINAL "TERMINAL_BOX"

/* ---- Bitmaps (144 x 144, 16 colours) and the icon ---- */
#define IDB_SPHERE_CALIBRATION 113 /* arm base, sphere, probe touching it */
#define IDB_HOLE_FIRST_SIDE 114    /* probe seated in a hole, handle to one side */
#define IDB_HOLE_SWIVELLED 116     /* the same, probe swivelled 180 degrees */
#define IDI_CMMARM 1

/* ---- GENERALSETBOX: General Hardware Settings ----
 * OK, Cancel, Help: IDOK, IDCANCEL, IDHELP. */
#define IDC_SETTINGS_BEEPS 1018             /* "controller beeps" */
#define IDC_SETTINGS_END_STOP_WARNING 1019  /* "end-stop warning" */
#define IDC_SETTINGS_FRONT_TONE 1024        /* FRONT tone, Hz */
#define IDC_SETTINGS_BACK_TONE 1025         /* BACK tone, Hz */
#define IDC_SETTINGS_FRONT_TONE_LABEL 1308  /* "front button (Hz)" */
#define IDC_SETTINGS_BACK_TONE_LABEL 1309   /* "back button (Hz)" */
#define IDC_SETTINGS_BAUD_RATE 1327         /* "baud rate" list */
#define IDC_SETTINGS_PARAMETERS 1329        /* "parameters" list: parity, data bits */
#define IDC_SETTINGS_RESET 1033             /* "Reset" */
#define IDC_SETTINGS_FLIP_HORIZONTAL 1312   /* "flip horizontal", axis bit 1 */
#define IDC_SETTINGS_FLIP_VERTICAL 1313     /* "flip vertical", axis bit 2 */
#define IDC_SETTINGS_SWAP_AXES 1325         /* "swap horz/vert", axis bit 4 */
#define IDC_SETTINGS_SET_ORIENTATION 1032   /* "Set Orientation", hidden, disabled */
#define IDC_SETTINGS_BACK_CENTERS 1320      /* "centers cursor", back button mode 0 */
#define IDC_SETTINGS_BACK_RIGHT 1321        /* "as right mouse button", mode 1 */
#define IDC_SETTINGS_BACK_MIDDLE 1322       /* "as center mouse button", mode 2 */
#define IDC_SETTINGS_TRACKING_SPEED 1324    /* scroll bar "slow" .. "fast" */
#define IDC_SETTINGS_VOLUME 2032            /* trackbar under "Volume" */
#define IDC_SETTINGS_SET_VOLUME 1034        /* "Set Volume" */
#define IDC_SETTINGS_TEST 1104              /* "Test" melody */

/* ---- PROBES_BOX: Probes ----
 * OK, Cancel, Help: IDOK, IDCANCEL, IDHELP. The four radio buttons run in
 * probe order, so probe p is IDC_PROBES_POINT + p. */
#define IDC_PROBES_POINT 1061               /* "Point Probe", probe 0 */
#define IDC_PROBES_BALL 1062                /* "Ball Probe", probe 1 */
#define IDC_PROBES_CUSTOM1 1063             /* "Custom #1", probe 2 */
#define IDC_PROBES_CUSTOM2 1064             /* "Custom #2", probe 3 */
#define IDC_PROBES_DIAMETER 1055            /* diameter, user units */
#define IDC_PROBES_SINGLE_HOLE 1048         /* "Single Hole" calibration */
#define IDC_PROBES_SPHERE 1047              /* 1" BALL calibration */
#define IDC_PROBES_ENTER_LENGTH 1071        /* "Enter Length" */
#define IDC_PROBES_OFFSET_X 1072            /* tip offsets x, y, z */
#define IDC_PROBES_OFFSET_Y 1073
#define IDC_PROBES_OFFSET_Z 1074
#define IDC_PROBES_CALIBRATION_ERROR 1070   /* "Calibration Error" */
#define IDC_PROBES_AUX_SWITCH 1020          /* "Aux Switch" */

/* ---- REMARK_BOX: Enter Probe Length ----
 * OK, Cancel, Help: IDOK, IDCANCEL, IDHELP. */
#define IDC_LENGTH_VALUE 1140               /* the length as typed */

/* ---- DIGITIZE_BOX: sphere and single-hole calibration ----
 * OK, Cancel (the default), Help: IDOK, IDCANCEL, IDHELP. The captured
 * coordinates run x, y, z, so axis i is IDC_DIGITIZE_POINT_X + i. */
#define IDC_DIGITIZE_DELETE_POINT 1217      /* "Delete Point", always disabled */
#define IDC_DIGITIZE_MODE 1218              /* "Mode", always disabled */
#define IDC_DIGITIZE_BACK_ARROW 1033        /* "<-B", always disabled */
#define IDC_DIGITIZE_FRONT_ARROW 1034       /* " F->", always disabled */
#define IDC_DIGITIZE_PICTURE 1310           /* frame the bitmap is drawn in */
#define IDC_DIGITIZE_OVERVIEW 1067          /* "Overview": what this calibration is */
#define IDC_DIGITIZE_COUNT 1069             /* confirmed points */
#define IDC_DIGITIZE_STEP 1075              /* "Instructions/Step" */
#define IDC_DIGITIZE_POINT_X 1076           /* "Captured Point" x, y, z */
#define IDC_DIGITIZE_POINT_Y 1077
#define IDC_DIGITIZE_POINT_Z 1078
#define IDC_DIGITIZE_SECOND_X 1079          /* second row under it, never written */
#define IDC_DIGITIZE_SECOND_Y 1080
#define IDC_DIGITIZE_SECOND_Z 1081
#define IDC_DIGITIZE_BUTTONS 1082           /* "Buttons": what FRONT and BACK do now */

/* ---- DIAGDISPLAY_BOX: Diagnostic Angles ----
 * Close, Help: IDCANCEL, IDHELP. Joint angle j (1 to 6) is
 * IDC_DIAG_ANGLE1 + j - 1; coordinate axis i is IDC_DIAG_X + i. */
#define IDC_DIAG_ANGLE1 1333
#define IDC_DIAG_ANGLE2 1334
#define IDC_DIAG_ANGLE3 1335
#define IDC_DIAG_ANGLE4 1336
#define IDC_DIAG_ANGLE5 1337
#define IDC_DIAG_ANGLE6 1338
#define IDC_DIAG_ANGLE7_LABEL 1332          /* "ANG7:", shown on seven-axis arms */
#define IDC_DIAG_ANGLE7 1339                /* shown on seven-axis arms */
#define IDC_DIAG_X 1152                     /* "Machine Coordinates" x, y, z */
#define IDC_DIAG_Y 1153
#define IDC_DIAG_Z 1154
#define IDC_DIAG_TEMPERATURE 1158
#define IDC_DIAG_FRONT 1156                 /* "FRONT", enabled while down */
#define IDC_DIAG_BACK 1157                  /* "BACK", enabled while down */
#define IDC_DIAG_STATISTICS 1032            /* "Statistics" */

/* ---- STATSDISPLAY_BOX: Diagnostics * (controller statistics) ----
 * OK: IDOK. Counter k (0 to 8) is shown in IDC_STATS_CAPTURE_COUNT + k,
 * labelled by IDC_STATS_CAPTURE_COUNT_LABEL + k. */
#define IDC_STATS_CAPTURE_COUNT 2034
#define IDC_STATS_ASYNC_CAPTURE_COUNT 2035
#define IDC_STATS_CRC_ERRORS 2036
#define IDC_STATS_STALL_COUNT 2037
#define IDC_STATS_RETRY_COUNT 2038
#define IDC_STATS_BOUNCE_COUNT 2039
#define IDC_STATS_UART_ERRORS 2040
#define IDC_STATS_POINTS_PER_SECOND 2041
#define IDC_STATS_ADDRESS_ERRORS 2042
#define IDC_STATS_CAPTURE_COUNT_LABEL 2044
#define IDC_STATS_ASYNC_CAPTURE_COUNT_LABEL 2045
#define IDC_STATS_CRC_ERRORS_LABEL 2046
#define IDC_STATS_STALL_COUNT_LABEL 2047
#define IDC_STATS_RETRY_COUNT_LABEL 2048
#define IDC_STATS_BOUNCE_COUNT_LABEL 2049
#define IDC_STATS_UART_ERRORS_LABEL 2050
#define IDC_STATS_POINTS_PER_SECOND_LABEL 2051
#define IDC_STATS_ADDRESS_ERRORS_LABEL 2052

/* ---- DIAGTEMPERATURE_BOX: Temperature ----
 * Close: IDCANCEL. */
#define IDC_TEMP_TIME 1160                  /* elapsed time */
#define IDC_TEMP_CURRENT 1159               /* "Current:" */
#define IDC_TEMP_VERDICT 1163               /* "Sampling", "Stable ..." */
#define IDC_TEMP_MIN 1161                   /* "Min:" of the window */
#define IDC_TEMP_MAX 1162                   /* "Max:" of the window */
#define IDC_TEMP_RESTART 1164               /* "Restart" */

/* ---- TERMINAL_BOX: Terminal ----
 * Send, Close, Help: IDOK, IDCANCEL, IDHELP. */
#define IDC_TERMINAL_SEND_TEXT 1142         /* command to send */
#define IDC_TERMINAL_SEND_LENGTH 1145       /* length of the last command */
#define IDC_TERMINAL_RECEIVE_TEXT 1143      /* received text */
#define IDC_TERMINAL_RECEIVE_LENGTH 1144    /* length of the last reply */

/* ---- String table ----
 * Digitize dialog. The coordinate labels run x, y, z like the controls they
 * label (IDS_LABEL_X + i). */
#define IDS_SPHERE_OVERVIEW 1               /* 27 points on the 1" sphere ... */
#define IDS_SPHERE_STEP 2
#define IDS_HOLE_OVERVIEW 3                 /* 20 points in a hole ... */
#define IDS_HOLE_STEP_FIRST 4               /* the first 10 points */
#define IDS_HOLE_STEP_SWIVEL 5              /* swivel 180 degrees, second 10 */
#define IDS_LABEL_X 6                       /* "X:", also the probes dialog */
#define IDS_LABEL_Y 7
#define IDS_LABEL_Z 8
#define IDS_SPHERE_CAPTION 9
#define IDS_HOLE_CAPTION 10
#define IDS_DIGITIZE_NEXT_POINT 30          /* after BACK */
#define IDS_DIGITIZE_FIRST_POINT 45         /* at the start */
#define IDS_DIGITIZE_CONFIRM_POINT 47       /* after FRONT */

/* Probe length, temperature and terminal dialogs. */
#define IDS_LENGTH_CAPTION 11               /* "Enter Probe Length" */
#define IDS_TEMP_SAMPLING 12
#define IDS_TEMP_STABLE 13
#define IDS_TEMP_UNSTABLE 14
#define IDS_TERMINAL_LENGTH 15              /* "Length" */

/* Controller faults: the message box parts, then one message per index;
 * the message of index i (1 to 33) is IDS_FAULT_MESSAGE_BASE + i. */
#define IDS_FAULT_CODE 16                   /* "Code" */
#define IDS_FAULT_SUBCODE 17                /* "Subcode" */
#define IDS_FAULT_ERROR 18                  /* caption "ERROR" */
#define IDS_FAULT_WARNING 19                /* caption "WARNING" */
#define IDS_FAULT_RUN_OFFLINE 20            /* "Run OFFLINE?" */

/* General hardware settings dialog. The line messages take the line asked
 * for and, for IDS_SETTINGS_LINE_KEPT, the one in force ("%s" each). */
#define IDS_SETTINGS_RESET_QUESTION 48
#define IDS_SETTINGS_LINE_KEPT 49           /* no answer at the new line */
#define IDS_SETTINGS_LINE_LOST 50           /* no answer at any line */
#define IDS_SETTINGS_RESET_LOST 51          /* not found after a reset */

#define IDS_FAULT_MESSAGE_BASE 1999
#define IDS_FAULT_HARDWARE_1 2000           /* "Hardware error, transducer #1" */
#define IDS_FAULT_HARDWARE_2 2001
#define IDS_FAULT_HARDWARE_3 2002
#define IDS_FAULT_HARDWARE_4 2003
#define IDS_FAULT_HARDWARE_5 2004
#define IDS_FAULT_HARDWARE_6 2005
#define IDS_FAULT_CALIBRATION_1 2006        /* "Transducer #1 out of calibration" */
#define IDS_FAULT_CALIBRATION_2 2007
#define IDS_FAULT_CALIBRATION_3 2008
#define IDS_FAULT_CALIBRATION_4 2009
#define IDS_FAULT_CALIBRATION_5 2010
#define IDS_FAULT_CALIBRATION_6 2011
#define IDS_FAULT_NO_VOLTAGE 2012
#define IDS_FAULT_TOO_FEW_POINTS 2013
#define IDS_FAULT_POINTS_TOO_CLOSE 2014
#define IDS_FAULT_TEMP_NOT_REPEATABLE 2015
#define IDS_FAULT_NO_SOLUTION 2016
#define IDS_FAULT_SAVING_DATA 2017
#define IDS_FAULT_BAD_DIAMETER 2018
#define IDS_FAULT_SERIAL_MISMATCH 2019
#define IDS_FAULT_NOT_CALIBRATED 2020
#define IDS_FAULT_FLOATING_POINT 2021
#define IDS_FAULT_TEMP_DEVIATED 2022
#define IDS_FAULT_CHECKSUM 2023
#define IDS_FAULT_WRITING_ADDRESS 2024
#define IDS_FAULT_DMA_AD 2025
#define IDS_FAULT_EXTERNAL_DATA 2026
#define IDS_FAULT_SERIAL_PORT_INIT 2027
#define IDS_FAULT_READING_DATA 2028
#define IDS_FAULT_ANALOG_INIT 2029
#define IDS_FAULT_HARDWARE_7 2030
#define IDS_FAULT_CALIBRATION_7 2031        /* no fault code reaches it */
#define IDS_FAULT_UNKNOWN 2032              /* codes without a message index */

#endif
