/* A Windows program of the graphical subsystem, like vorn12.exe, that does
   nothing: under wine its run time is wine's own process start. Given
   "--hold" it first reads its standard input to the end, which keeps wine's
   server for the prefix running for as long as the caller holds the pipe. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
    (void)instance;
    (void)previous;
    (void)show;
    if (line && lstrcmpA(line, "--hold") == 0) {
        char buffer[64];
        DWORD got = 0;
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        while (ReadFile(in, buffer, sizeof buffer, &got, NULL) && got > 0) {
        }
    }
    return 0;
}
