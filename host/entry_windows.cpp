// The program's entry on Windows: a program of the graphical subsystem
// starts in wWinMain, whose command line is UTF-16. It is split into
// arguments by the shell's own rules and handed on as UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "host/platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The command line that wWinMain receives lacks the program's name, and
    // splitting an empty one would give the program's path as an argument,
    // so the whole line is split and its first entry (the program) dropped.
    std::vector<std::string> arguments;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) arguments.push_back(host::path_to_utf8(host::Path(argv[i])));
        LocalFree(argv);
    }
    return host::program_main(std::move(arguments));
}
