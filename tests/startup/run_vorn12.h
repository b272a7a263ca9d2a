// Runs the vorn12 program as a child process on a guest root of its own and
// collects what the run left: the exit code and the lines of last-run.log.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace test {

namespace fs = std::filesystem;

struct RunResult {
    int exit_code = -1;  // -1: killed (signal or time-out)
    std::vector<std::string> log;
    std::string error_output;  // what the run wrote to standard error
};

// A user other than the test's own to run as (the test must be root).
struct RunAs {
    uid_t uid;
    gid_t gid;
};

// A fresh folder for the running test, removed at the start of each run;
// the process id keeps it apart from the same case run by another process.
inline fs::path scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid());
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(VORN_TEST_SCRATCH) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Copies a prepared guest root (VORN_TEST_ROOTS/<name>) into dir/rootfs and
// puts `program` (a host file, or empty for none) in the game's place.
inline fs::path make_root(const fs::path& dir, const std::string& base, const fs::path& program) {
    fs::path root = dir / "rootfs";
    fs::copy(fs::path(VORN_TEST_ROOTS) / base, root, fs::copy_options::recursive);
    if (!program.empty()) {
        fs::create_directories(root / "quillon");
        fs::remove(root / "quillon" / "Tarnwick");
        fs::copy_file(program, root / "quillon" / "Tarnwick");
    }
    return root;
}

inline std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs vorn12 with `args`, the data folder dir/data and the temporary folder
// dir/tmp, plus `env` ("NAME=value" entries, which replace those two of the
// same name; "NAME" alone leaves the variable out) and nothing else of the
// host's environment, as the test's user or as `as_user`. Ends the child
// after `timeout_s` seconds. An `address_space_limit` other than 0 limits the
// child's address space to that many bytes (as `ulimit -v` does).
inline RunResult run_vorn12(const fs::path& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}, int timeout_s = 120,
                            const RunAs* as_user = nullptr, rlim_t address_space_limit = 0) {
    fs::create_directories(dir / "tmp");
    std::vector<std::string> argv_s = {VORN12_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = {"VORN12_DATA=" + (dir / "data").string(), "TMPDIR=" + (dir / "tmp").string(),
                                      "HOME=" + dir.string()};
    for (const auto& entry : env) {
        const std::string name = entry.substr(0, entry.find('='));
        std::erase_if(env_s, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        if (entry.find('=') != std::string::npos) env_s.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    RunResult r;
    const fs::path error_file = dir / "stderr.txt";
    int error_fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid == 0) {
        if (error_fd >= 0) dup2(error_fd, 2);
        if (as_user && (setgroups(0, nullptr) != 0 || setgid(as_user->gid) != 0 || setuid(as_user->uid) != 0))
            _exit(126);
        const rlimit limit{address_space_limit, address_space_limit};
        if (address_space_limit != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (error_fd >= 0) ::close(error_fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "vorn12 did not end within " << timeout_s << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.log = read_lines(dir / "data" / "last-run.log");
    std::ifstream error_in(error_file);
    r.error_output.assign(std::istreambuf_iterator<char>(error_in), {});
    return r;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

inline std::vector<std::string> last_lines(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
}

}  // namespace test
