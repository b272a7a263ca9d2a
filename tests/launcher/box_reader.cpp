// Test helper: finds the message box that a given program shows, writes what
// it says to a file and closes it with OK.
//
//   box_reader.exe <result file> <image name> <wait ms>
//
// It polls the top-level windows for a dialog (class "#32770") owned by a
// process whose executable file is called <image name>, for at most <wait ms>.
// The result file is UTF-16LE, one "key=value" line (CR LF) each:
//   title    the dialog's caption
//   text     the message text (the static control with id 0xFFFF)
//   owner    "none" or "window" (the dialog's owner window)
//   buttons  ids of the visible push buttons, in child order, comma-separated
//   icon     which stock icon the dialog shows: hand, exclamation, asterisk,
//            question, unknown, or none
// Exit code: 0 when a box was found, read and closed; 4 when none appeared.
//
// The icon handle belongs to the other process and cannot be used here, so
// the icon is told apart by its pixels: the control's area is copied from the
// screen and compared with each stock icon drawn by us.

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kMessageTextId = 0xFFFF;
constexpr int kIconId = 0x0440; // the icon control of the stock message box

struct Search {
    const wchar_t* image;
    HWND found = nullptr;
};

bool hasImageName(DWORD pid, const wchar_t* image) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p)
        return false;
    wchar_t path[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    bool match = false;
    if (QueryFullProcessImageNameW(p, 0, path, &size)) {
        const wchar_t* slash = std::wcsrchr(path, L'\\');
        match = _wcsicmp(slash ? slash + 1 : path, image) == 0;
    }
    CloseHandle(p);
    return match;
}

BOOL CALLBACK onTopLevel(HWND w, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    wchar_t cls[64];
    if (!IsWindowVisible(w) || !GetClassNameW(w, cls, 64) || std::wcscmp(cls, L"#32770") != 0)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (!hasImageName(pid, s->image))
        return TRUE;
    s->found = w;
    return FALSE;
}

std::wstring windowText(HWND w) {
    if (!w)
        return L"<missing>";
    std::wstring s(GetWindowTextLengthW(w) + 1, L'\0');
    s.resize(GetWindowTextW(w, s.data(), static_cast<int>(s.size())));
    return s;
}

struct Buttons {
    std::wstring ids;
};

BOOL CALLBACK onChild(HWND w, LPARAM param) {
    auto* b = reinterpret_cast<Buttons*>(param);
    wchar_t cls[64];
    if (IsWindowVisible(w) && GetClassNameW(w, cls, 64) && _wcsicmp(cls, L"Button") == 0) {
        if (!b->ids.empty())
            b->ids += L',';
        b->ids += std::to_wstring(GetDlgCtrlID(w));
    }
    return TRUE;
}

// Screen pixels of a w x h area, top-down 32-bit BGRx.
std::vector<DWORD> grab(HDC src, int x, int y, int w, int h) {
    HDC mem = CreateCompatibleDC(src);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, src, x, y, SRCCOPY);
    GdiFlush();
    std::vector<DWORD> px(static_cast<DWORD*>(bits), static_cast<DWORD*>(bits) + w * h);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    return px;
}

// Draws a stock icon twice, on black and on white: a pixel that differs
// between the two is (partly) transparent and is not compared.
struct Reference {
    std::vector<DWORD> onBlack, onWhite;
};

Reference render(LPCWSTR id, int w, int h) {
    Reference r;
    HDC screen = GetDC(nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
        HGDIOBJ old = SelectObject(mem, bmp);
        RECT all{0, 0, w, h};
        FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(pass ? WHITE_BRUSH : BLACK_BRUSH)));
        DrawIconEx(mem, 0, 0, LoadIconW(nullptr, id), 0, 0, 0, nullptr, DI_NORMAL);
        (pass ? r.onWhite : r.onBlack) = grab(mem, 0, 0, w, h);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
    }
    ReleaseDC(nullptr, screen);
    return r;
}

// Share of opaque reference pixels that the screen shows unchanged, in 1/1000.
int match(const std::vector<DWORD>& shot, const Reference& ref) {
    int opaque = 0, same = 0;
    for (size_t i = 0; i < shot.size(); ++i) {
        if ((ref.onBlack[i] & 0xFFFFFF) != (ref.onWhite[i] & 0xFFFFFF))
            continue;
        ++opaque;
        same += (shot[i] & 0xFFFFFF) == (ref.onBlack[i] & 0xFFFFFF);
    }
    return opaque ? same * 1000 / opaque : 0;
}

std::wstring whichIcon(HWND box) {
    HWND ctl = GetDlgItem(box, kIconId);
    if (!ctl || !IsWindowVisible(ctl) || !SendMessageW(ctl, STM_GETICON, 0, 0))
        return L"none";
    RECT rc;
    GetWindowRect(ctl, &rc);
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0)
        return L"none";

    struct Candidate {
        LPCWSTR id;
        const wchar_t* name;
        Reference ref;
    } candidates[] = {
        {IDI_HAND, L"hand", {}},
        {IDI_EXCLAMATION, L"exclamation", {}},
        {IDI_ASTERISK, L"asterisk", {}},
        {IDI_QUESTION, L"question", {}},
    };
    for (auto& c : candidates)
        c.ref = render(c.id, w, h);

    // The box may not be painted yet when it first becomes visible.
    for (int attempt = 0; attempt < 40; ++attempt) {
        HDC screen = GetDC(nullptr);
        std::vector<DWORD> shot = grab(screen, rc.left, rc.top, w, h);
        ReleaseDC(nullptr, screen);
        for (auto& c : candidates)
            if (match(shot, c.ref) >= 990)
                return c.name;
        Sleep(50);
    }
    return L"unknown";
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4)
        return 2;
    Search s{argv[2]};
    DWORD waitMs = std::wcstoul(argv[3], nullptr, 10);
    DWORD start = GetTickCount();
    while (EnumWindows(onTopLevel, reinterpret_cast<LPARAM>(&s)), !s.found) {
        if (GetTickCount() - start > waitMs)
            return 4;
        Sleep(50);
    }
    HWND box = s.found;

    Buttons buttons;
    EnumChildWindows(box, onChild, reinterpret_cast<LPARAM>(&buttons));
    std::wstring out = L"title=" + windowText(box) + L"\r\n";
    out += L"text=" + windowText(GetDlgItem(box, kMessageTextId)) + L"\r\n";
    out += std::wstring(L"owner=") + (GetWindow(box, GW_OWNER) ? L"window" : L"none") + L"\r\n";
    out += L"buttons=" + buttons.ids + L"\r\n";
    out += L"icon=" + whichIcon(box) + L"\r\n";

    HANDLE f = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    WriteFile(f, out.data(), static_cast<DWORD>(out.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);

    // Press OK the way a user would, so the launcher's MessageBoxW returns.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}
