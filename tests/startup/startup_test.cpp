// Program start-up end to end: vorn12 on guest roots laid out from Debian's
// armhf packages, with programs of our own in the game's place.
#include <cstring>
#include <map>

#include "tests/startup/run_vorn12.h"

namespace {

using test::fs::path;

// Each test copies one program from this folder into the game's place in a fresh guest root, runs
// vorn12 on it as a child process, and judges the run by its exit code and the lines of
// last-run.log. The hello programs show that start-up got through. The stack probes print their
// arguments, environment and auxiliary vector, which are checked against fixed values and the ELF
// file itself.
const path guest_bin = GUEST_BIN;

// The lines a probe printed, as key=value pairs.
std::map<std::string, std::string> probe_values(const std::vector<std::string>& log) {
    // A key printed twice keeps its last value. Callers read the map with operator[], so a key
    // that was never printed reads as an empty string and fails the comparison instead of going
    // unnoticed.
    std::map<std::string, std::string> values;
    for (const auto& line : log) {
        auto eq = line.find('=');
        // A space before the first '=' marks ordinary log text, which is skipped; spaces after it
        // belong to the value. "argv[2]=extra arg" has '=' at 7 and the space at 13, so it is
        // kept. With no space at all, find gives npos, which is greater than any position.
        if (eq != std::string::npos && line.find(' ') > eq) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool has_trace(const std::vector<std::string>& log) {
    // rfind with position 0 can match only at the start of the line, so the same words further
    // along do not count as a trace.
    for (const auto& l : log)
        if (l.rfind("[1000] syscall ", 0) == 0) return true;
    return false;
}

// The facts of an ELF file that the auxiliary vector must reflect.
struct ElfFacts {
    // The widths match the ELF32 header fields, as elf_facts copies the bytes straight into them.
    // phdr_vaddr stays 0 when the file has no PT_PHDR entry.
    std::uint32_t entry = 0, phdr_vaddr = 0;
    std::uint16_t phnum = 0, phentsize = 0;
};

// Reads at fixed ELF32 offsets, in the host's byte order, so it needs a complete 32-bit ELF file
// of the same byte order as the host.
ElfFacts elf_facts(const path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> b{std::istreambuf_iterator<char>(in), {}};
    ElfFacts f;
    std::uint32_t phoff;
    std::memcpy(&f.entry, &b[24], 4);
    std::memcpy(&phoff, &b[28], 4);
    std::memcpy(&f.phentsize, &b[42], 2);
    std::memcpy(&f.phnum, &b[44], 2);
    // Entry i starts at phoff + i * phentsize, with its type at offset 0 and its virtual address
    // at offset 8. With phoff 52 and phentsize 32, entry 2 starts at 116 and its address is at
    // 124.
    for (unsigned i = 0; i < f.phnum; ++i) {
        std::uint32_t type, vaddr;
        std::memcpy(&type, &b[phoff + i * f.phentsize], 4);
        std::memcpy(&vaddr, &b[phoff + i * f.phentsize + 8], 4);
        if (type == 6) f.phdr_vaddr = vaddr;  // PT_PHDR
    }
    return f;
}

// Base 16 accepts the probe's "0x" prefix: "0x00001000" gives 4096. An empty string, as from a
// missing key, makes stoul throw, which fails the test.
std::uint32_t hex(const std::string& s) { return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)); }

TEST(Startup, MissingGameNamesTheExpectedPath) {
    path dir = test::scratch_dir();
    test::fs::create_directories(dir / "rootfs");
    auto r = test::run_vorn12(dir, {"--rootfs", (dir / "rootfs").string()});
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> expected = {
        "fatal: Game files not found.",
        "",
        "Expected " + (dir / "rootfs" / "quillon" / "Tarnwick").string() + ".",
        "Build the port with build_port.py from your cartridge dump.",
    };
    EXPECT_EQ(test::joined(r.log), test::joined(expected)) << "the message is the whole log";
}

TEST(Startup, DefaultRootIsBesideTheProgram) {
    // "--rootfs" as the last argument is a game argument, so the default root
    // beside the program is used (and holds no game here).
    path dir = test::scratch_dir();
    auto r = test::run_vorn12(dir, {"--rootfs"});
    EXPECT_EQ(r.exit_code, 1);
    path expected = path(VORN12_EXE).parent_path() / "rootfs" / "quillon" / "Tarnwick";
    // The size is unsigned, so a log shorter than two lines would make the index below wrap round.
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[r.log.size() - 2], "Expected " + expected.string() + ".");
}

TEST(Startup, FolderNamedTarnwickFailsInTheLoader) {
    path dir = test::scratch_dir();
    // An empty program makes make_root leave the game's place alone, so that a folder can take it.
    // The path then exists, and the error expected is the loader's, not "Game files not found."
    path root = test::make_root(dir, "base", {});
    test::fs::create_directories(root / "quillon" / "Tarnwick");
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "fatal: cannot open " + (root / "quillon" / "Tarnwick").string());
}

TEST(Startup, StaticProgramHasNoInterpreter) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "hello_static");
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "fatal: Tarnwick has no ELF interpreter");
}

// The folder behind the guest's /tmp is taken only when it is the user's
// own, and then made private; a link planted there ends the run untouched.
TEST(Startup, TemporaryFolderIsPrivate) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "hello_arm");
    // Must be the very name the run derives from its user id, or the planted link would not be
    // met. The child runs as the test's user, so geteuid() gives the same id.
    const path folder = dir / "tmp" / ("vorn12-tmp-" + std::to_string(geteuid()));
    // run_vorn12 makes this folder too, but only later; the link needs its parent now.
    test::fs::create_directories(dir / "tmp");
    test::fs::create_directories(dir / "planted");
    test::fs::create_directory_symlink(dir / "planted", folder);
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_GE(r.log.size(), 3u) << test::joined(r.log);
    const std::vector<std::string> expected = {
        "fatal: The folder for the game's temporary files, " + folder.string() + ", is a link.",
        "",
        "It must be a folder of your own that no other user can enter. Remove it, or set TMPDIR to another folder.",
    };
    // Only the end of the log is compared, as other lines may come before the error.
    EXPECT_EQ(test::joined(test::last_lines(r.log, 3)), test::joined(expected));
    EXPECT_TRUE(test::fs::is_symlink(folder));
    EXPECT_TRUE(test::fs::is_empty(dir / "planted"));

    // Removes the link itself, not the folder it points to.
    test::fs::remove(folder);
    test::fs::create_directories(folder);
    // Set explicitly because the umask may already have narrowed the new folder; the run must
    // bring 0777 down to 0700.
    test::fs::permissions(folder, test::fs::perms::all);
    r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 3) << test::joined(r.log);
    EXPECT_EQ(test::fs::status(folder).permissions(), test::fs::perms::owner_all);
}

class GoodProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(GoodProgram, RunsThroughTheDynamicLinkerToItsExitCode) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / GetParam());
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 3);
    // Guards the indexing below. The exact count is checked last, so a log with extra lines still
    // has its first five compared.
    ASSERT_GE(r.log.size(), 5u) << test::joined(r.log);
    EXPECT_EQ(r.log[0], "rootfs: " + root.string());
    EXPECT_EQ(r.log[1], "saves:  " + (dir / "data" / "home").string());
    EXPECT_EQ(r.log[2].rfind("starting game (interp at ", 0), 0u) << r.log[2];
    EXPECT_EQ(r.log[3], "hello from the guest");
    EXPECT_EQ(r.log[4], "game exited with code 3");
    EXPECT_EQ(r.log.size(), 5u) << test::joined(r.log);
}

INSTANTIATE_TEST_SUITE_P(Isa, GoodProgram, ::testing::Values("hello_arm", "hello_thumb"));

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;  // "ROOT" stands for the guest root
    std::vector<std::string> env;
    std::vector<std::string> game_args;  // after "/quillon/Tarnwick" and "/quillon"
    // Whether the log must hold system call lines.
    bool trace;
};

// Makes googletest print the case's name instead of its raw bytes; it is found because it is in
// the same namespace as the type.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, OptionsAndGameArguments) {
    const auto& c = GetParam();
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "stack_probe_arm");
    std::vector<std::string> args;
    // The scratch path is known only at run time, so the table holds a placeholder, replaced only
    // where it is the whole argument.
    for (const auto& a : c.args) args.push_back(a == "ROOT" ? root.string() : a);
    auto r = test::run_vorn12(dir, args, c.env);
    ASSERT_EQ(r.exit_code, 0) << test::joined(r.log);
    auto v = probe_values(r.log);
    std::vector<std::string> expected = {"/quillon/Tarnwick", "/quillon"};
    expected.insert(expected.end(), c.game_args.begin(), c.game_args.end());
    ASSERT_EQ(v["argc"], std::to_string(expected.size()));
    // probe_values splits at the first '=', so the line "argv[2]=--rootfs=/x" still gives
    // "--rootfs=/x" whole.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(v["argv[" + std::to_string(i) + "]"], expected[i]);
    EXPECT_EQ(has_trace(r.log), c.trace);
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits. The verbose cases show that VORN_VERBOSE overrides the option, and that 3 and -1 both
// turn tracing on.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        CommandLineCase{"NoArguments", {"--rootfs", "ROOT"}, {}, {}, false},
        CommandLineCase{"VerboseAndArgumentsInterleaved",
                        {"--verbose", "--rootfs", "ROOT", "one", "--verbose", "two"}, {}, {"one", "two"}, true},
        CommandLineCase{"OptionsMatchExactly",
                        {"--rootfs=/x", "--Verbose", "-v", "--rootfs", "ROOT"}, {}, {"--rootfs=/x", "--Verbose", "-v"},
                        false},
        CommandLineCase{"LastRootfsWinsAndItsValueIsNeverAnOption",
                        {"--rootfs", "/no/such/root", "--rootfs", "ROOT", "--rootfs"}, {}, {"--rootfs"}, false},
        CommandLineCase{"VornVerboseZeroWinsOverTheOption", {"--verbose", "--rootfs", "ROOT"}, {"VORN_VERBOSE=0"}, {},
                        false},
        CommandLineCase{"VornVerboseWithoutDigitsIsZero", {"--rootfs", "ROOT"}, {"VORN_VERBOSE=abc"}, {}, false},
        CommandLineCase{"VornVerboseThree", {"--rootfs", "ROOT"}, {"VORN_VERBOSE=3"}, {}, true},
        CommandLineCase{"VornVerboseNegative", {"--rootfs", "ROOT"}, {"VORN_VERBOSE=-1"}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

class InitialStack : public ::testing::TestWithParam<const char*> {};

TEST_P(InitialStack, AsTheGuestSeesIt) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / GetParam());
    // The argument with a space must reach the guest as one, which makes argc 3 and not 4.
    auto r = test::run_vorn12(dir, {"--rootfs", root.string(), "extra arg"});
    ASSERT_EQ(r.exit_code, 0) << test::joined(r.log);
    auto v = probe_values(r.log);

    const std::map<std::string, std::string> fixed = {
        {"argc", "3"},
        {"argv[0]", "/quillon/Tarnwick"},
        {"argv[1]", "/quillon"},
        {"argv[2]", "extra arg"},
        {"ARGV_NULL_TERMINATED", "1"},
        {"ENVP_AFTER_ARGV", "1"},
        {"envc", "7"},
        {"envp[0]", "HOME=/home"},
        {"envp[1]", "USER=vorn"},
        {"envp[2]", "PATH=/usr/bin:/bin"},
        {"envp[3]", "LANG=C.UTF-8"},
        {"envp[4]", "LD_LIBRARY_PATH=/lib/arm-linux-gnueabihf:/lib"},
        {"envp[5]", "XDG_RUNTIME_DIR=/tmp"},
        {"envp[6]", "SDL_GAMECONTROLLERCONFIG_FILE=/gamecontrollerdb.txt"},
        {"AT_PAGESZ", "0x00001000"},
        {"AT_FLAGS", "0x00000000"},
        {"AT_UID", "0x000003e8"},
        {"AT_EUID", "0x000003e8"},
        {"AT_GID", "0x000003e8"},
        {"AT_EGID", "0x000003e8"},
        {"AT_HWCAP", "0x000fb0d7"},
        {"AT_HWCAP2", "0x00000000"},
        {"AT_CLKTCK", "0x00000064"},
        {"AT_SECURE", "0x00000000"},
        {"auxc", "18"},  // 19 pairs with the closing AT_NULL
        {"GETAUXVAL_AGREES", "1"},
        {"AT_PLATFORM_STR", "v7l"},
        {"AT_EXECFN_STR", "/quillon/Tarnwick"},
        {"AT_RANDOM_NONZERO", "1"},
    };
    for (const auto& [key, value] : fixed) EXPECT_EQ(v[key], value) << key;

    ElfFacts elf = elf_facts(guest_bin / GetParam());
    EXPECT_EQ(v["AT_PHENT"], "0x00000020");
    EXPECT_EQ(hex(v["AT_PHNUM"]), elf.phnum);
    // The load bias is the entry at run time less the entry in the file: 0x40010401 less 0x401 is
    // 0x40010000. A Thumb entry's low bit is in both and cancels out. An entry below the file's
    // would wrap to a huge bias, which the upper bound refuses.
    std::uint32_t bias = hex(v["AT_ENTRY"]) - elf.entry;
    EXPECT_EQ(hex(v["AT_PHDR"]), bias + elf.phdr_vaddr) << "one load bias for the entry and the headers";
    EXPECT_EQ(bias % 4096, 0u);
    EXPECT_GE(bias, 0x40000000u);
    EXPECT_LT(bias, 0xC0000000u);
    std::uint32_t interp = hex(v["AT_BASE"]);
    EXPECT_EQ(interp % 4096, 0u);
    EXPECT_NE(interp, bias);
    char start_line[64];
    // The text stops before the entry's value, so only the interpreter's address is tied to
    // AT_BASE.
    std::snprintf(start_line, sizeof start_line, "starting game (interp at %08x, entry ", interp);
    EXPECT_EQ(r.log[2].rfind(start_line, 0), 0u) << r.log[2];
    EXPECT_EQ(std::stoi(v["SP_MOD16"]) % 8, 0) << "the initial stack pointer is 8-byte aligned";

    // The auxiliary vector's order is fixed.
    std::vector<std::string> order;
    // Read from the log because the map sorts its keys and loses the order. Lines that only
    // elaborate an entry are left out: "AT_RANDOM=" counts, "AT_RANDOM_BYTES=" does not.
    for (const auto& line : r.log)
        if (line.rfind("AT_", 0) == 0 && line.find("_STR=") == std::string::npos &&
            line.find("_BYTES=") == std::string::npos && line.find("_NONZERO=") == std::string::npos)
            order.push_back(line.substr(0, line.find('=')));
    const std::vector<std::string> expected_order = {
        "AT_PHDR", "AT_PHENT", "AT_PHNUM",  "AT_PAGESZ",   "AT_BASE",   "AT_FLAGS",  "AT_ENTRY", "AT_UID",   "AT_EUID",
        "AT_GID",  "AT_EGID",  "AT_HWCAP", "AT_HWCAP2", "AT_CLKTCK", "AT_PLATFORM", "AT_SECURE", "AT_RANDOM", "AT_EXECFN"};
    EXPECT_EQ(order, expected_order);
}

INSTANTIATE_TEST_SUITE_P(Isa, InitialStack, ::testing::Values("stack_probe_arm", "stack_probe_thumb"));

TEST(Startup, RandomBytesDifferBetweenRuns) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "stack_probe_arm");
    auto a = probe_values(test::run_vorn12(dir, {"--rootfs", root.string()}).log);
    auto b = probe_values(test::run_vorn12(dir, {"--rootfs", root.string()}).log);
    // 16 random bytes as two hex digits each. Without this check, a first run that printed no
    // bytes would pass as different from the second.
    ASSERT_EQ(a["AT_RANDOM_BYTES"].size(), 32u);
    EXPECT_NE(a["AT_RANDOM_BYTES"], b["AT_RANDOM_BYTES"]);
}

}  // namespace
