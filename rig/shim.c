/* LD_PRELOAD shim for the Wine rig: makes a pseudo-terminal look enough like
 * a UART for the driver. A pty has no modem lines, so Wine's pending
 * WaitCommEvent, which re-reads them, would abort every few ms; and the pty
 * driver forces 8 data bits without parity, so the character format the
 * driver asked for would be lost. This answers the modem-line requests,
 * keeps the requested character format per pty (reads show it, as a UART's
 * line control would; Wine reads back before every change) and records
 * each line-settings request in $CMMARM_LINE_DIR/pts<N> as
 * "<baud> <databits> <parity> <stopbits>\n", where armsim reads it.
 * Built 32-bit and without the C start files; it only links libc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, void *);
typedef int (*tcsetattr_fn)(int, int, const struct termios *);
typedef int (*tcgetattr_fn)(int, struct termios *);

/* Character format last requested per pty number; the pty itself keeps
 * only CS8 without parity. */
#define FORMAT_BITS (CSIZE | PARENB | PARODD | CMSPAR)
#define MAX_PTYS 4096
#define KERNEL_TERMIOS_SIZE 36
static tcflag_t wanted_format[MAX_PTYS];
static unsigned char format_known[MAX_PTYS];

/* Unix98 pty slaves use majors 136 to 143. */
static int pty_number(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    unsigned int maj = major(st.st_rdev);
    if (maj < 136 || maj > 143)
        return -1;
    return (int)((maj - 136) * 256 + minor(st.st_rdev));
}

static void remember_format(int fd, const struct termios *t)
{
    int n = pty_number(fd);
    if (n >= 0 && n < MAX_PTYS && t) {
        wanted_format[n] = t->c_cflag & FORMAT_BITS;
        format_known[n] = 1;
    }
}

/* What the kernel is handed: the pty's own fixed format, so that it never
 * refuses a request over bits it would drop anyway. */
static const void *kernel_view(int fd, const void *t, size_t size, struct termios *copy)
{
    if (!t || pty_number(fd) < 0)
        return t;
    memcpy(copy, t, size);
    copy->c_cflag = (copy->c_cflag & ~FORMAT_BITS) | CS8;
    return copy;
}

static void show_format(int fd, struct termios *t)
{
    int n = pty_number(fd);
    if (n >= 0 && n < MAX_PTYS && t && format_known[n])
        t->c_cflag = (t->c_cflag & ~FORMAT_BITS) | wanted_format[n];
}

static unsigned int baud_of(speed_t code)
{
    static const struct { speed_t code; unsigned int baud; } table[] = {
        {B300, 300}, {B600, 600}, {B1200, 1200}, {B2400, 2400},
        {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    };
    for (unsigned int i = 0; i < sizeof table / sizeof table[0]; i++)
        if (table[i].code == code)
            return table[i].baud;
    return 0;
}

static void record(int fd, const struct termios *t)
{
    const char *dir = getenv("CMMARM_LINE_DIR");
    int n = pty_number(fd);
    if (!dir || !*dir || n < 0 || !t)
        return;

    tcflag_t size = t->c_cflag & CSIZE;
    int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    char parity = !(t->c_cflag & PARENB) ? 'n' : (t->c_cflag & PARODD) ? 'o' : 'e';
    int stop = (t->c_cflag & CSTOPB) ? 2 : 1;

    char line[64], path[512], tmp[560];
    int len = snprintf(line, sizeof line, "%u %d %c %d\n",
                       baud_of(t->c_cflag & CBAUD), bits, parity, stop);
    if (snprintf(path, sizeof path, "%s/pts%d", dir, n) >= (int)sizeof path)
        return;
    snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, (int)getpid());

    int saved = errno;
    int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        int ok = write(out, line, (size_t)len) == len;
        close(out);
        if (!ok || rename(tmp, path) != 0)
            unlink(tmp);
    }
    errno = saved;
}

static int modem_lines(int fd, unsigned long req, void *arg, int rc)
{
    /* Only a pty's refusal is answered; a real device keeps its own answer. */
    if (rc == 0 || pty_number(fd) < 0)
        return rc;
    switch (req) {
    case TIOCMGET:
        if (arg)
            *(int *)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return 0;
    default:
        return rc;
    }
}

static int shim_ioctl(const char *name, int fd, unsigned long req, void *arg)
{
    static ioctl_fn real_ioctl, real_ioctl64;
    ioctl_fn *slot = name[0] == 'i' ? &real_ioctl : &real_ioctl64;
    if (!*slot)
        *slot = (ioctl_fn)dlsym(RTLD_NEXT, name);
    if (!*slot) {
        errno = ENOSYS;
        return -1;
    }
    /* The kernel's termios of TCGETS/TCSETS* is glibc's without its tail
     * (36 bytes on i386); c_cflag, the one field touched, is at the same
     * offset in both. */
    int is_set = req == TCSETS || req == TCSETSW || req == TCSETSF;
    struct termios copy;
    int rc = (*slot)(fd, req, is_set ? (void *)kernel_view(fd, arg, KERNEL_TERMIOS_SIZE, &copy) : arg);
    if (is_set && rc == 0) {
        remember_format(fd, (const struct termios *)arg);
        record(fd, (const struct termios *)arg);
        return rc;
    }
    if (req == TCGETS) {
        if (rc == 0)
            show_format(fd, (struct termios *)arg);
        return rc;
    }
    int saved = errno;
    int answered = modem_lines(fd, req, arg, rc);
    if (answered == 0 && rc != 0)
        errno = saved;
    return answered;
}

#define ARG_OF(req) \
    va_list ap;     \
    va_start(ap, req); \
    void *arg = va_arg(ap, void *); \
    va_end(ap)

int ioctl(int fd, unsigned long req, ...)
{
    ARG_OF(req);
    return shim_ioctl("ioctl", fd, req, arg);
}

/* Wine's i386 ntdll calls the 64-bit time variant. */
int __ioctl_time64(int fd, unsigned long req, ...)
{
    ARG_OF(req);
    return shim_ioctl("__ioctl_time64", fd, req, arg);
}

/* glibc's tcsetattr and tcgetattr issue their ioctls internally, past the
 * symbols above. */
int tcsetattr(int fd, int action, const struct termios *t)
{
    static tcsetattr_fn real;
    if (!real)
        real = (tcsetattr_fn)dlsym(RTLD_NEXT, "tcsetattr");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    struct termios copy;
    int rc = real(fd, action, kernel_view(fd, t, sizeof *t, &copy));
    if (rc == 0) {
        remember_format(fd, t);
        record(fd, t);
    }
    return rc;
}

int tcgetattr(int fd, struct termios *t)
{
    static tcgetattr_fn real;
    if (!real)
        real = (tcgetattr_fn)dlsym(RTLD_NEXT, "tcgetattr");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    int rc = real(fd, t);
    if (rc == 0)
        show_format(fd, t);
    return rc;
}
