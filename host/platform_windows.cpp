// The platform layer on Windows.
#define _CRT_RAND_S  // rand_s from stdlib.h
#include "host/platform.h"

#include <windows.h>
#include <knownfolders.h>
#include <mmsystem.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace host {

namespace {

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

}  // namespace

Path path_from_utf8(std::string_view utf8) { return Path(wide(utf8)); }
std::string path_to_utf8(const Path& path) { return narrow(path.native()); }

// ---- Virtual memory -------------------------------------------------------

namespace {

// Held exclusively while pages are committed or decommitted, and shared
// while an address wait reads its word: a word found committed stays so
// until the read is done.
SRWLOCK page_state_lock = SRWLOCK_INIT;

}  // namespace

void* reserve_memory(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }

bool commit_memory(void* addr, std::size_t size, unsigned long* error) {
    AcquireSRWLockExclusive(&page_state_lock);
    // A commit keeps pages that are committed already as they are, so they
    // are given back first: every page of the range then reads as zero.
    VirtualFree(addr, size, MEM_DECOMMIT);
    const bool done = VirtualAlloc(addr, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
    if (!done && error) *error = GetLastError();
    ReleaseSRWLockExclusive(&page_state_lock);
    return done;
}

void decommit_memory(void* addr, std::size_t size) {
    AcquireSRWLockExclusive(&page_state_lock);
    VirtualFree(addr, size, MEM_DECOMMIT);
    ReleaseSRWLockExclusive(&page_state_lock);
}

// Windows keeps no count limit on a process's regions of address space.
std::optional<std::uint64_t> max_mappings() { return std::nullopt; }

// ---- Address waits --------------------------------------------------------
//
// WaitOnAddress reads the word itself and faults when its page is not
// committed, and a guest thread may unmap the word of another thread's wait
// at any moment. So no host wait ever touches the guest's word: waiters
// queue in buckets by address, like a kernel futex, and each sleeps on a
// flag of its own with WaitOnAddress. The word is read only when its page is
// committed and while no page can change state, under the bucket's lock,
// which every wake of that address takes too, so that no wake between the
// comparison and the sleep is lost.

namespace {

struct Waiter {
    const std::uint32_t* word;
    volatile LONG woken;  // 0 while queued; set once by the waker
    Waiter* next;
};

struct Bucket {
    SRWLOCK lock = SRWLOCK_INIT;
    Waiter* head = nullptr;
};

Bucket buckets[256];

Bucket& bucket_of(const std::uint32_t* word) {
    auto a = reinterpret_cast<std::uintptr_t>(word) >> 2;
    return buckets[(a ^ (a >> 8) ^ (a >> 16)) & 255];
}

// The word's value, or nullopt when its page is not readable. The page's
// state cannot change between the query and the read, so the read cannot
// fault. (ReadProcessMemory would need no lock, but costs a trip through
// the kernel on every wait, about 70 us under wine.)
std::optional<std::uint32_t> read_word(const std::uint32_t* word) {
    AcquireSRWLockShared(&page_state_lock);
    MEMORY_BASIC_INFORMATION info;
    std::optional<std::uint32_t> value;
    if (VirtualQuery(word, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
        (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0)
        value = *static_cast<const volatile std::uint32_t*>(word);
    ReleaseSRWLockShared(&page_state_lock);
    return value;
}

void unlink_waiter(Bucket& b, Waiter* w) {
    for (Waiter** p = &b.head; *p; p = &(*p)->next)
        if (*p == w) {
            *p = w->next;
            return;
        }
}

}  // namespace

bool wait_on_word(const std::uint32_t* word, std::uint32_t expected, std::uint32_t milliseconds) {
    Bucket& b = bucket_of(word);
    Waiter self{word, 0, nullptr};
    AcquireSRWLockExclusive(&b.lock);
    std::optional<std::uint32_t> now = read_word(word);
    if (!now || *now != expected) {
        ReleaseSRWLockExclusive(&b.lock);
        return true;
    }
    self.next = b.head;
    b.head = &self;
    ReleaseSRWLockExclusive(&b.lock);

    const ULONGLONG start = GetTickCount64();
    LONG unwoken = 0;
    for (;;) {
        if (self.woken) return true;
        DWORD wait = INFINITE;
        if (milliseconds != wait_forever) {
            ULONGLONG spent = GetTickCount64() - start;
            wait = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
        }
        if (wait != 0 && WaitOnAddress(&self.woken, &unwoken, sizeof unwoken, wait)) continue;
        if (wait != 0 && GetLastError() != ERROR_TIMEOUT) continue;
        // Timed out, unless a waker took this waiter off the queue meanwhile.
        AcquireSRWLockExclusive(&b.lock);
        bool woken = self.woken != 0;
        if (!woken) unlink_waiter(b, &self);
        ReleaseSRWLockExclusive(&b.lock);
        return woken;
    }
}

namespace {

void wake(const std::uint32_t* word, bool all) {
    Bucket& b = bucket_of(word);
    AcquireSRWLockExclusive(&b.lock);
    for (Waiter** p = &b.head; *p;) {
        Waiter* w = *p;
        if (w->word != word) {
            p = &w->next;
            continue;
        }
        *p = w->next;
        // The waiter may return and leave as soon as its flag is set; a wake
        // of its flag's address after that reaches nobody.
        InterlockedExchange(&w->woken, 1);
        WakeByAddressSingle(const_cast<LONG*>(&w->woken));
        if (!all) break;
    }
    ReleaseSRWLockExclusive(&b.lock);
}

}  // namespace

int queued_waiters(const std::uint32_t* word) {
    Bucket& b = bucket_of(word);
    AcquireSRWLockExclusive(&b.lock);
    int n = 0;
    for (Waiter* w = b.head; w; w = w->next) n += w->word == word;
    ReleaseSRWLockExclusive(&b.lock);
    return n;
}

void wake_one(const std::uint32_t* word) { wake(word, false); }
void wake_all(const std::uint32_t* word) { wake(word, true); }

// ---- Time -----------------------------------------------------------------

void request_timer_resolution() { timeBeginPeriod(1); }

// The C runtime's descriptors have no soft limit to raise.
void raise_open_file_limit() {}

// A timer of 100 ns resolution (Windows 10 1803 on), by its documented
// value: the header of the cross compiler does not name it.
constexpr DWORD high_resolution_timer = 0x2;

bool sleep_100ns(std::int64_t units) {
    // One timer per thread, made on its first sleep and kept.
    thread_local HANDLE timer = nullptr;
    if (!timer) {
        timer = CreateWaitableTimerExW(nullptr, nullptr, high_resolution_timer, TIMER_ALL_ACCESS);
        if (!timer) timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
        if (!timer) return false;
    }
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>(units, 1);  // negative: relative to now
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
    WaitForSingleObject(timer, INFINITE);
    return true;
}

void sleep_ms(std::uint32_t milliseconds) { Sleep(milliseconds); }

void yield_thread() { SwitchToThread(); }

unsigned hardware_threads() { return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); }

std::int64_t monotonic_ns() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const std::int64_t ticks = c.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

namespace {

// 100 ns units between 1601-01-01 (the host's epoch) and 1970-01-01.
constexpr std::int64_t epoch_offset_100ns = 116444736000000000;

std::int64_t units_of(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

std::int64_t realtime_us() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (units_of(now) - epoch_offset_100ns) / 10;
}

namespace {

// This thread's processor time in 100 ns units; 0 when it cannot be read.
std::int64_t thread_time_units() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    return units_of(kernel) + units_of(user);
}

}  // namespace

std::int64_t cpu_time_ns(CpuClock clock) {
    const std::int64_t thread = thread_time_units() * 100;
    if (clock == CpuClock::thread) return thread;
    // The process's time holds the calling thread's. Windows keeps it as the
    // sum of its threads', but wine's process times may lag a thread's by a
    // tick, so the thread's own time bounds it from below.
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return thread;
    return std::max(thread, (units_of(kernel) + units_of(user)) * 100);
}

namespace {

// The step of the processor times, measured: the smallest of a few changes
// of this thread's time while it runs. Windows charges time by scheduler
// ticks, whose length the host reports, but wine takes the times from
// Linux's counts of clock ticks (10 ms) and reports Windows' tick (15.625
// ms). Without a change within a second, the reported tick stands.
std::int64_t measured_cpu_time_step() {
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = FALSE;
    std::int64_t reported = 100;
    if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && increment != 0)
        reported = static_cast<std::int64_t>(increment) * 100;
    constexpr int changes_wanted = 3;
    const ULONGLONG start = GetTickCount64();
    std::int64_t last = thread_time_units(), smallest = 0;
    for (int changes = 0; changes < changes_wanted && GetTickCount64() - start < 1000;) {
        const std::int64_t now = thread_time_units();
        if (now == last) continue;
        if (now > last && (smallest == 0 || now - last < smallest)) smallest = now - last;
        last = now;
        ++changes;
    }
    return smallest > 0 ? smallest * 100 : reported;
}

}  // namespace

std::int64_t cpu_time_resolution_ns(CpuClock) {
    // Measured once, on the first thread that asks (a few steps of spinning).
    static const std::int64_t step = measured_cpu_time_step();
    return step;
}

// ---- Folders and environment ---------------------------------------------

Path program_path() {
    // Grown until the path fits; a result that fills the buffer was cut.
    std::wstring buffer(1040, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return Path(buffer.substr(0, n));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

Path roaming_data_folder() {
    PWSTR folder = nullptr;
    Path result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)) && folder) result = folder;
    CoTaskMemFree(folder);  // in every case, as the call asks
    return result;
}

std::vector<Path> temporary_folders() {
    // The host's answer, from TMP, TEMP or the user's profile, is not checked
    // by the host; it ends with a separator.
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return {};
    std::wstring s(buffer, n);
    while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    return {Path(s)};
}

const char* temporary_folder_variable() { return "TMP"; }

std::string user_name_suffix() { return {}; }

std::optional<std::string> environment(const char* name) {
    const wchar_t* v = _wgetenv(wide(name).c_str());
    if (!v) return std::nullopt;
    return narrow(v);
}

std::string name_key(std::string_view utf8) {
    // NTFS compares names by their upper case, code unit by code unit.
    std::wstring w = wide(utf8);
    if (!w.empty()) CharUpperBuffW(w.data(), static_cast<DWORD>(w.size()));
    return narrow(w);
}

std::uint32_t random_u32() {
    unsigned int value = 0;
    if (rand_s(&value) != 0) value = static_cast<unsigned int>(GetTickCount64() * 2654435761u);
    return value;
}

// ---- User interface and process -----------------------------------------

void console_utf8() { SetConsoleOutputCP(CP_UTF8); }

bool show_error_message(const std::string& title_utf8, const std::string& text_utf8) {
    // The answer is the id of the button pressed. No box was shown when it
    // is 0, or -1 as wine answers when it has no display.
    return MessageBoxW(nullptr, wide(text_utf8).c_str(), wide(title_utf8).c_str(), MB_OK | MB_ICONERROR) > 0;
}

[[noreturn]] void exit_process(std::uint32_t code) {
    // Not ExitProcess: that runs every thread-local and module clean-up,
    // which may wait on locks that guest threads hold.
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) Sleep(INFINITE);
}

}  // namespace host
