// Tembrix: starts the port builder that sits next to this executable.
//
// The port builder is an interpreter in "python\pythonw.exe" and its script
// in "app\build_port_gui.py", both relative to the folder holding this
// launcher. Every path is built from our own module path, so the launcher
// works wherever the release folder was unpacked and whatever the current
// folder of whoever started us. When the interpreter cannot be started the
// user gets a message box and the exit code is 1.

#include <windows.h>

#include <cwchar>

namespace {

constexpr DWORD kModulePathChars = 260;   // folder <= 259 chars + NUL
constexpr size_t kInterpreterChars = 292; // folder + "\python\pythonw.exe" + NUL
constexpr size_t kCommandLineChars = 844; // two quoted paths and a space + NUL

constexpr wchar_t kTitle[] = L"Vorn Halvek 1+2 Port Builder";
constexpr wchar_t kNoFolder[] = L"Couldn't find my own folder.";
constexpr wchar_t kNoStart[] =
    L"Couldn't start python\\pythonw.exe. "
    L"Unzip the whole folder and run Tembrix.exe from there.";

int fail(const wchar_t* text) {
    // No owner window: we have none. The box blocks until the user closes it.
    MessageBoxW(nullptr, text, kTitle, MB_ICONERROR);
    return 1;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Our own command line is ignored on purpose: no options, none passed on.
    wchar_t folder[kModulePathChars];
    DWORD n = GetModuleFileNameW(nullptr, folder, kModulePathChars);
    // 0 is a failure; kModulePathChars means Windows cut the path to fit.
    if (n == 0 || n >= kModulePathChars)
        return fail(kNoFolder);

    // Cut "...\Tembrix.exe" to "..." (no trailing backslash). A path without
    // any backslash is taken as the folder itself.
    if (wchar_t* last = std::wcsrchr(folder, L'\\'))
        *last = L'\0';

    // The buffers are sized for the longest folder, so nothing gets cut here.
    wchar_t interpreter[kInterpreterChars];
    std::swprintf(interpreter, kInterpreterChars, L"%ls\\python\\pythonw.exe", folder);

    wchar_t commandLine[kCommandLineChars];
    std::swprintf(commandLine, kCommandLineChars, L"\"%ls\" \"%ls\\app\\build_port_gui.py\"",
                  interpreter, folder);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};

    // The child inherits our environment and runs in the launcher's folder,
    // so the script can find its files by relative paths.
    if (!CreateProcessW(interpreter, commandLine, nullptr, nullptr, FALSE, 0, nullptr, folder,
                        &startup, &process))
        return fail(kNoStart);

    // Fire and forget: the port builder runs on its own.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
