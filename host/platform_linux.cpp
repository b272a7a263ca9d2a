// The platform layer on Linux.
#include "host/platform.h"

#include <SDL.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

Path path_from_utf8(std::string_view utf8) { return Path(std::string(utf8)); }
std::string path_to_utf8(const Path& path) { return path.string(); }

// The range is only claimed: PROT_NONE makes any access fault, and MAP_NORESERVE keeps a large
// reservation from being charged as memory in use.
void* reserve_memory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// MAP_FIXED needs a page-aligned `addr` and replaces whatever is mapped there, so the range must
// lie inside a reservation the caller owns. Committing it again discards its contents.
bool commit_memory(void* addr, std::size_t size, unsigned long* error) {
    // A fixed anonymous mapping replaces whatever was there with zero pages.
    void* p = mmap(addr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
        if (error) *error = static_cast<unsigned long>(errno);
        return false;
    }
    return true;
}

// The range stays mapped without access rather than being unmapped, so no later mmap in this
// process can be placed inside the reservation.
void decommit_memory(void* addr, std::size_t size) {
    // Replacing the pages with an inaccessible reservation returns their
    // memory to the host; the next commit maps fresh zero pages.
    mmap(addr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

std::optional<std::uint64_t> max_mappings() {
    // The kernel's default when the setting cannot be read.
    std::uint64_t limit = 65530;
    if (FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
        unsigned long long value = 0;
        if (std::fscanf(f, "%llu", &value) == 1) limit = value;
        std::fclose(f);
    }
    return limit;
}

// The private flag keys the kernel's queue by this process's own addresses, so waits and wakes
// must both carry it to meet. Failure is -1 with the reason in errno.
static long futex(const std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

bool wait_on_word(const std::uint32_t* word, std::uint32_t expected, std::uint32_t milliseconds) {
    timespec ts{};
    const timespec* timeout = nullptr;
    if (milliseconds != wait_forever) {
        // The nanosecond field must stay below one second, hence the split: 2500 ms becomes 2 s
        // and 500000000 ns. FUTEX_WAIT takes this as a span, not a point in time.
        ts.tv_sec = milliseconds / 1000;
        ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
        timeout = &ts;
    }
    // The kernel compares the word and queues the thread as one step against wakes, so a wake
    // after the comparison is not lost.
    if (futex(word, FUTEX_WAIT, expected, timeout) == 0) return true;
    // A differing word (EAGAIN), a signal (EINTR) and an unreadable word (EFAULT) all count as
    // true, so callers must check their condition again.
    return errno != ETIMEDOUT;
}

void wake_one(const std::uint32_t* word) { futex(word, FUTEX_WAKE, 1, nullptr); }
void wake_all(const std::uint32_t* word) { futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

int queued_waiters(const std::uint32_t*) { return -1; }

void request_timer_resolution() {
    // Linux timers already have sub-millisecond resolution.
}

void raise_open_file_limit() {
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges; nothing is left to
    // do when they are equal.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

bool sleep_100ns(std::int64_t units) {
    std::int64_t ns = units * 100;
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // An interrupted sleep writes the time left back into `ts`, so the loop resumes with the
    // remainder. The error is the return value here, not errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
    return true;
}

// One millisecond is 10000 units. Widening first matters: a 32-bit product would overflow from
// 429497 ms on.
void sleep_ms(std::uint32_t milliseconds) { sleep_100ns(std::int64_t{milliseconds} * 10000); }

void yield_thread() { sched_yield(); }

unsigned hardware_threads() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

std::int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t realtime_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

static clockid_t host_clock(CpuClock clock) {
    return clock == CpuClock::process ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID;
}

std::int64_t cpu_time_ns(CpuClock clock) {
    timespec ts;
    if (clock_gettime(host_clock(clock), &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t cpu_time_resolution_ns(CpuClock clock) {
    timespec ts;
    if (clock_getres(host_clock(clock), &ts) != 0) return 1;
    std::int64_t ns = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    // The result is kept at 1 or more, so a caller can divide by it.
    return ns > 0 ? ns : 1;
}

Path program_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer is treated
    // as cut.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return Path(std::string(buf, static_cast<size_t>(n)));
}

Path roaming_data_folder() {
    // The per-user data folder of the XDG layout plays the roaming
    // application-data folder's part.
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') return Path(*xdg);
    if (auto home = environment("HOME"); home && !home->empty()) return Path(*home) / ".local" / "share";
    return {};
}

std::vector<Path> temporary_folders() {
    std::vector<Path> folders;
    // A TMPDIR of /tmp is skipped because the next line adds that folder anyway.
    if (auto t = environment("TMPDIR"); t && !t->empty() && Path(*t) != Path("/tmp")) folders.emplace_back(*t);
    folders.emplace_back("/tmp");
    return folders;
}

const char* temporary_folder_variable() { return "TMPDIR"; }

std::string user_name_suffix() {
    std::string suffix = "-";
    // The effective user id decides who owns newly created files; user 1000 gives "-1000".
    return suffix += std::to_string(::geteuid());
}

// A variable that is set but empty gives an empty string, not nullopt, which is why the folder
// functions above also test for empty.
std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string name_key(std::string_view utf8) {
    // Linux names are byte strings: two spellings are two names.
    return std::string(utf8);
}

std::uint32_t random_u32() {
    std::uint32_t value = 0;
    std::size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = getrandom(reinterpret_cast<char*>(&value) + got, sizeof value - got, 0);
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop
        // then continues after the bytes it has.
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;
    }
    return value;
}

void console_utf8() {
    // Linux consoles take the program's bytes as they are.
}

bool show_error_message(const std::string& title_utf8, const std::string& text_utf8) {
    // SDL's message box needs a display.
    bool have_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    // The display test comes first so that SDL is not called without one. SDL answers 0 once the
    // box was shown and closed.
    return have_display &&
           SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title_utf8.c_str(), text_utf8.c_str(), nullptr) == 0;
}

// The parent process sees only the low 8 bits of the code: 256 arrives as 0.
[[noreturn]] void exit_process(std::uint32_t code) { _exit(static_cast<int>(code)); }

}  // namespace host
