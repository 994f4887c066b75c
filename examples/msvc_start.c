/* The start of a console program built with clang-cl against mingw-w64's
 * import libraries: Debian packages no Microsoft C run-time start-up, so
 * this one takes the arguments from msvcrt.dll and calls main. */
int main(int argc, char **argv);
__declspec(dllimport) int __cdecl __getmainargs(int *argc, char ***argv, char ***env, int glob, void *info);
__declspec(dllimport) void __cdecl exit(int status);

/* The compiler refers to it in every object that uses floating point. */
int _fltused;

void __cdecl mainCRTStartup(void)
{
    int argc = 0, info = 0;
    char **argv = 0, **env = 0;
    __getmainargs(&argc, &argv, &env, 0, &info);
    exit(main(argc, argv));
}
