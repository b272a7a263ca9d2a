// The runtime's entry: reads the command line and the environment, opens the
// log, loads the game and its ELF interpreter and runs the main guest thread.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/sdl/bridge.h"
#include "core/cpu_thread.h"
#include "core/elf_loader.h"
#include "core/guest_memory.h"
#include "core/host_services.h"
#include "core/log.h"
#include "core/process_image.h"
#include "gfs/gfs.h"
#include "host/files.h"

namespace {

struct Options {
    host::Path rootfs;
    std::vector<std::string> game_args;
};

Options read_command_line(int argc, char** argv) {
    Options o;
    o.rootfs = exe_dir() / "rootfs";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // As the last argument "--rootfs" has no folder to take, so it falls through to the game's
        // arguments.
        if (arg == "--rootfs" && i + 1 < argc) {
            o.rootfs = host::path_from_utf8(argv[++i]);
        } else if (arg == "--verbose") {
            verbose_level = 1;
        } else {
            o.game_args.push_back(std::move(arg));
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    init_host();
    Options options = read_command_line(argc, argv);
    // Read after the command line, so the variable wins: VORN_VERBOSE=0 undoes --verbose, and text
    // that is no number also gives 0.
    if (auto v = host::environment("VORN_VERBOSE")) verbose_level = std::atoi(v->c_str());

    host::Path data = data_dir();
    host::make_folders(data);
    // The folder has to exist by now. If the file cannot be opened the run goes on, with log lines
    // going at most to standard error.
    log_file = host::open_text_for_writing(data / "last-run.log");
    console_echo = host::environment("VORN_CONSOLE").has_value();

    host::Path game = options.rootfs / "quillon" / "Tarnwick";
    // A game that cannot be examined (access denied, a broken folder) is
    // reported as missing: it cannot be read either way.
    if (!host::path_exists(game))
        fatal_error(
            "Game files not found.\n\nExpected %s.\nBuild the port with build_port.py from your cartridge dump.",
            host::path_to_utf8(game).c_str());
    // Comes before anything is placed in guest memory, since guest addresses are reached through
    // guest_base.
    if (!reserve_guest_space()) fatal_error("could not reserve the 4 GiB guest address space");

    host::Path home = data / "home";
    host::Path tmp = temp_dir();
    // Ends the run if the folder is not the user's own, so it must come before gfs::init receives
    // the path.
    prepare_temp_dir(tmp);
    gfs::init(options.rootfs, home, tmp);
    cpu::init();
    bridge::configure();
    log_printf("rootfs: %s", host::path_to_utf8(options.rootfs).c_str());
    log_printf("saves:  %s", host::path_to_utf8(home).c_str());

    LoadedElf program{}, interp{};
    std::string error;
    if (!load_elf("/quillon/Tarnwick", program, error)) fatal_error("%s", error.c_str());
    // Execution starts in the interpreter, not in the program, so an executable that names none
    // cannot be run.
    if (program.interp.empty()) fatal_error("Tarnwick has no ELF interpreter");
    if (!load_elf(program.interp, interp, error)) fatal_error("%s", error.c_str());
    init_brk(program.end);

    // The first entry also becomes the executable name on the initial stack. Options that
    // read_command_line used up are not passed on.
    std::vector<std::string> guest_argv = {"/quillon/Tarnwick", "/quillon"};
    guest_argv.insert(guest_argv.end(), options.game_args.begin(), options.game_args.end());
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

    auto main_thread = std::make_unique<cpu::Thread>(128);
    main_thread->tid = 1000;
    main_thread->regs()[13] = sp;
    // Bit 0 of an ARM entry address selects Thumb. An entry of 0x40001235 gives CPSR 0x30 (user
    // mode with the Thumb bit) and a program counter of 0x40001234; an even entry gives 0x10, user
    // mode in ARM state.
    main_thread->jit->SetCpsr((interp.entry & 1) ? 0x30 : 0x10);
    main_thread->regs()[15] = interp.entry & ~1u;
    main_thread->jit->SetFpscr(0);
    log_printf("starting game (interp at %08x, entry %08x)", interp.base, interp.entry);
    main_thread->run();
    exit_game(0);  // the main guest thread has ended
}
