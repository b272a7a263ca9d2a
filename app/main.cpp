// The runtime's entry, called by the host's entry point (host/entry_*.cpp)
// with the command-line arguments in UTF-8: reads them and the environment,
// opens the log, loads the game and its ELF interpreter and runs the main
// guest thread.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "core/cpu_thread.h"
#include "core/guest_memory.h"
#include "core/host_services.h"
#include "core/log.h"
#include "core/process_image.h"
#include "core/settings.h"
#include "gfs/elf_file.h"
#include "gfs/gfs.h"
#include "host/platform.h"

int host::program_main(std::vector<std::string> arguments) {
    init_host();
    const Settings settings = read_settings(std::move(arguments), exe_dir(), host::environment);
    app::start(settings);

    LoadedElf program{}, interp{};
    std::string error;
    if (!gfs::load_elf("/quillon/Tarnwick", program, error)) fatal_error("%s", error.c_str());
    if (program.interp.empty()) fatal_error("Tarnwick has no ELF interpreter");
    // The break starts right after the program, and its window is withheld
    // before the interpreter is placed: a position-independent program lies
    // in the placement window, and an interpreter placed after it would sit
    // inside the window and leave the break no room to grow.
    init_brk(program.end);
    if (!gfs::load_elf(program.interp, interp, error)) fatal_error("%s", error.c_str());

    std::vector<std::string> guest_argv = {"/quillon/Tarnwick", "/quillon"};
    guest_argv.insert(guest_argv.end(), settings.game_args.begin(), settings.game_args.end());
    const std::vector<std::string> guest_envp = {
        "HOME=/home",
        "USER=vorn",
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
        "LD_LIBRARY_PATH=/lib/arm-linux-gnueabihf:/lib",
        "XDG_RUNTIME_DIR=/tmp",
        "SDL_GAMECONTROLLERCONFIG_FILE=/gamecontrollerdb.txt",
    };
    std::uint32_t sp = build_initial_stack(program, interp, guest_argv, guest_envp);
    if (gfs::chdir("/quillon") != 0) fatal_error("cannot enter /quillon");

    std::unique_ptr<cpu::Thread> main_thread = app::make_main_thread(128);
    main_thread->tid = 1000;
    main_thread->regs()[13] = sp;
    main_thread->jit->SetCpsr((interp.entry & 1) ? 0x30 : 0x10);
    main_thread->regs()[15] = interp.entry & ~1u;
    main_thread->jit->SetFpscr(0);
    log_printf("starting game (interp at %08x, entry %08x)", interp.base, interp.entry);
    main_thread->run();
    // The main guest thread has ended; the process ends with the last one.
    app::end_main_thread(std::move(main_thread));
}
