// Stand-in for the port builder's interpreter. It does nothing but record
// how it was started, so the launcher tests can check what Tembrix passed:
// a UTF-16LE file "started.txt" beside this executable with one field per
// line (CR LF):
//   1. the full command line (GetCommandLineW)
//   2. the current folder
//   3. the value of TEMBRIX_PROBE, or "<unset>"
// The file is written under a temporary name and then renamed, so a reader
// that sees "started.txt" always sees all of it.
//
// While a file "hold" exists beside it (at most a minute), it keeps running
// after writing the record; the tests use that to show that the launcher
// returns without waiting for it.

#include <windows.h>

#include <string>

namespace {

std::wstring ownFolder() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring currentFolder() {
    std::wstring dir(32768, L'\0');
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    dir.resize(n);
    return dir;
}

std::wstring probe() {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(L"TEMBRIX_PROBE", value, 1024);
    if (n == 0 || n >= 1024)
        return L"<unset>";
    return value;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::wstring text = GetCommandLineW();
    text += L"\r\n" + currentFolder() + L"\r\n" + probe() + L"\r\n";

    std::wstring folder = ownFolder();
    std::wstring part = folder + L"\\started.part";
    std::wstring done = folder + L"\\started.txt";

    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    BOOL ok = WriteFile(f, text.data(), bytes, &written, nullptr) && written == bytes;
    CloseHandle(f);
    if (!ok || !MoveFileExW(part.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 3;

    std::wstring hold = folder + L"\\hold";
    for (int i = 0; i < 600 && exists(hold); ++i)
        Sleep(100);
    return 0;
}
