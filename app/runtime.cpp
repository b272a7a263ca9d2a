#include "app/runtime.h"

#include <array>

#include "bridge/gl/gl_bridge.h"
#include "bridge/sdl/bridge.h"
#include "core/cpu_thread.h"
#include "core/guest_heap.h"
#include "core/guest_memory.h"
#include "core/host_services.h"
#include "core/interfaces.h"
#include "core/log.h"
#include "gfs/gfs.h"
#include "host/files.h"
#include "linux/syscalls.h"
#include "linux/threads.h"

namespace app {

namespace {

// The three interfaces that supervisor calls reach.
constexpr std::array<cpu::Interface, 3> interfaces = {{
    {"Linux system calls", 0, 1, linux::serve},
    {"SDL and host calls", 0x100000, 0x100000, bridge::serve_sdl},
    {"OpenGL ES 2 commands", 0x200000, 0x100000, bridge::gl_dispatch},
}};

}  // namespace

void start(const Settings& settings) {
    verbose_level = settings.verbose_level;
    host::Path data = data_dir(settings.data_folder);
    host::make_folders(data);
    const host::Path log_path = data / "last-run.log";
    log_file = host::open_text_for_writing(log_path);
    console_echo = settings.console_echo;
    // The saves must be writable before the game runs; without the log
    // alone the run goes on.
    const host::Path home = data / "home";
    prepare_saves_dir(home);
    if (!log_file)
        log_warning("cannot write the log file %s; the run goes on without it.", host::path_to_utf8(log_path).c_str());

    host::Path game = settings.rootfs / "quillon" / "Tarnwick";
    // A game that cannot be examined (access denied, a broken folder) is
    // reported as missing: it cannot be read either way.
    if (!host::path_exists(game))
        fatal_error(
            "Game files not found.\n\nExpected %s.\nBuild the port with build_port.py from your cartridge dump.",
            host::path_to_utf8(game).c_str());
    if (!reserve_guest_space()) fatal_error("could not reserve the 4 GiB guest address space");
    // Guest mappings stop short of the host's limit, so that the runtime's own
    // (threads, code caches, libraries) can still be made.
    set_mapping_budget(mapping_budget_for(host::max_mappings(), settings.map_budget));

    gfs::init(settings.rootfs, home, prepare_temp_dir());
    cpu::set_interfaces(interfaces);
    cpu::set_slow_call_log(settings.slow_call_log);
    set_game_exit_hook(bridge::quit);
    bridge::configure(settings);
    log_printf("rootfs: %s", host::path_to_utf8(settings.rootfs).c_str());
    log_printf("saves:  %s", host::path_to_utf8(home).c_str());
}

std::unique_ptr<cpu::Thread> make_main_thread(std::size_t code_cache_mib) {
    cpu::JitFailure failure;
    std::unique_ptr<cpu::Thread> thread = cpu::Thread::create(code_cache_mib, &failure);
    // Callers need no null check: a failed creation ends here, with its reason in the message.
    if (!thread)
        fatal_error("cannot make the recompiler for the main guest thread: %s (the host is out of memory or of "
                    "memory mappings)",
                    failure.text);
    return thread;
}

void end_main_thread(std::unique_ptr<cpu::Thread> main_thread) {
    cpu::Thread::retire(std::move(main_thread));
    // Waiting comes before exit_game(), which would end the clones along with the process.
    linux::wait_for_clones();
    exit_game(0);
}

void reset() {
    bridge::reset();
    bridge::reset_gl();
    linux::reset();
    reset_guest_heap();
    reset_guest_memory();
    cpu::reset();
    // Installed after cpu::reset(), so supervisor calls still reach these three handlers whatever
    // that call clears.
    cpu::set_interfaces(interfaces);
}

}  // namespace app
