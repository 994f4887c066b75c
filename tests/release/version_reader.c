/* Prints the version block of a DLL or a program as Windows' file properties read it,
 * through GetFileVersionInfo, for the release checks:
 *   version_reader PATH_OF_DLL_OR_EXE */
#include <windows.h>

#include <stdio.h>

/* Reads the version resource of the file named on the command line into one static buffer, then
   prints the file and product versions from its fixed part and six named texts. The pointers that
   VerQueryValueA hands back point into that buffer, so nothing is freed. The exit code is 2 for a
   wrong argument count, 1 when the block, its fixed part or its translation can't be read, and 0
   otherwise, even if a text is missing. */
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: version_reader PATH_OF_DLL_OR_EXE\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    static char block[65536];
    if (size == 0 || size > sizeof block || !GetFileVersionInfoA(argv[1], 0, size, block)) {
        fprintf(stderr, "no version block in %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueA(block, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        fprintf(stderr, "no fixed file information\n");
        return 1;
    }
    /* Each 32-bit half packs two numbers, high word first: 0x00010004 prints as 1.4. */
    printf("file version %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
           fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
    printf("product version %lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16,
           fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
           fixed->dwProductVersionLS & 0xFFFF);

    /* The texts, in the block's first language and code page. */
    WORD *translation = NULL;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", (void **)&translation, &length) || length < 4) {
        fprintf(stderr, "no translation\n");
        return 1;
    }
    const char *names[] = {"FileVersion", "ProductVersion", "FileDescription", "LegalCopyright",
                           "ProductName", "OriginalFilename"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char query[128];
        /* Language comes first, then code page, as four hex digits each: 0x0409 and 0x04B0 give
           040904b0. */
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], names[i]);
        char *text = NULL;
        if (VerQueryValueA(block, query, (void **)&text, &length) && length > 0)
            printf("%s: %s\n", names[i], text);
        else
            printf("%s missing\n", names[i]);
    }
    return 0;
}
