// Reports what the JIT itself costs, configured as the runtime configures it
// (through cpu::Thread): the time and memory to construct one JIT with the
// main thread's and with a cloned thread's code cache, and the time to
// translate 4096 fresh basic blocks against the time to run them once cached.
// Usage: jit_bench [REPEATS]   (default 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_thread.h"
#include "core/guest_memory.h"

namespace {

constexpr std::uint32_t code_addr = 0x10000;
constexpr std::uint32_t data_addr = 0x200000;
constexpr int blocks = 4096;
constexpr int instructions_per_block = 10;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double rss_mib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

void report(const char* name, const std::vector<double>& ms, const char* note = "") {
    std::printf("%-22s %9.3f ms median %9.3f ms min  (%zu runs)%s\n", name, median(ms),
                *std::min_element(ms.begin(), ms.end()), ms.size(), note);
}

// Runs the thread from the start of the blocks to their SVC.
void run_blocks(cpu::Thread& t) {
    t.regs()[0] = t.regs()[1] = t.regs()[2] = t.regs()[3] = t.regs()[5] = 0;
    t.regs()[4] = data_addr;
    t.regs()[15] = code_addr;
    t.jit->SetCpsr(0x10);
    t.jit->SetFpscr(0);
    t.svc_pending = false;
    // The JIT also halts for its own reasons (a block ended early and
    // translated afresh drops code, which halts it); the run goes on from
    // r15, as the runtime's own loop does.
    for (int halts = 0; halts < 1000 && !t.svc_pending; ++halts) t.jit->Run();
    if (!t.svc_pending) {
        std::fprintf(stderr, "jit_bench: the blocks did not end at their SVC (pc %08x)\n", t.regs()[15]);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const double rss_at_start = rss_mib();
    if (!reserve_guest_space()) {
        std::fprintf(stderr, "jit_bench: cannot reserve the guest space\n");
        return 1;
    }

    // Construction. The first one also pays for one-time set-up.
    auto start = Clock::now();
    { auto first = cpu::Thread::create(128); }
    const double first_ms = ms_since(start);
    for (std::size_t cache_mib : {std::size_t{128}, std::size_t{32}}) {
        std::vector<double> ms;
        for (int i = 0; i < repeats; ++i) {
            start = Clock::now();
            auto t = cpu::Thread::create(cache_mib);
            ms.push_back(ms_since(start));
        }
        std::string name = "jit-construct-" + std::to_string(cache_mib) + "MiB";
        report(name.c_str(), ms);
    }
    std::printf("%-22s %9.3f ms\n", "jit-construct-first", first_ms);

    // Memory held by live JITs, before they run any code.
    {
        constexpr int live = 8;
        const double before = rss_mib();
        std::vector<std::unique_ptr<cpu::Thread>> threads;
        for (int i = 0; i < live; ++i) threads.push_back(cpu::Thread::create(32));
        std::printf("%-22s %9.2f MiB per JIT (%d live)\n", "jit-rss", (rss_mib() - before) / live, live);
    }

    // Translation against cached execution.
    std::ifstream in(BLOCKS_BIN, std::ios::binary);
    std::vector<char> code{std::istreambuf_iterator<char>(in), {}};
    if (code.empty()) {
        std::fprintf(stderr, "jit_bench: cannot read %s\n", BLOCKS_BIN);
        return 1;
    }
    if (map_pages(code_addr, static_cast<std::uint32_t>(code.size()), true, false) != code_addr ||
        map_pages(data_addr, page_size, true, false) != data_addr) {
        std::fprintf(stderr, "jit_bench: cannot map guest pages\n");
        return 1;
    }
    std::memcpy(guest_base + code_addr, code.data(), code.size());

    auto thread = cpu::Thread::create(128);
    cpu::Thread& t = *thread;
    std::vector<double> fresh, cached;
    for (int i = 0; i < repeats; ++i) {
        t.jit->ClearCache();
        start = Clock::now();
        run_blocks(t);
        fresh.push_back(ms_since(start));
        start = Clock::now();
        run_blocks(t);
        cached.push_back(ms_since(start));
    }
    report("translate+run-blocks", fresh);
    report("run-cached-blocks", cached);
    const double translate_us = (median(fresh) - median(cached)) * 1000.0 / blocks;
    std::printf("%-22s %9.2f us per block, %.0f ns per instruction (%d blocks of %d)\n", "translation",
                translate_us, translate_us * 1000.0 / instructions_per_block, blocks, instructions_per_block);
    std::printf("%-22s %9.2f MiB at start, %.2f MiB at end\n", "process-rss", rss_at_start, rss_mib());
    return 0;
}
