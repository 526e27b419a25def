// Running a program found through PATH and collecting its standard output.
#include "sys/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "sys/file.h"
#include "sys/log.h"

extern char** environ;

namespace tarnwick::sys {

namespace {

std::string lowerCase(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Error runProgram(const std::string& program, const std::vector<std::string>& args,
                 std::string& output) {
    output.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error::fromErrno("pipe", program, errno);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawnError =
        ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    writeEnd = UniqueFd();
    if (spawnError == ENOENT && program.find('/') == std::string::npos) {
        return Error::text("exec: " + quote(program) + ": executable file not found in $PATH");
    }
    if (spawnError != 0) return Error::fromErrno("fork/exec", program, spawnError);

    // Read to the end while the program runs: waiting first would deadlock once its output
    // outgrows the pipe.
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    readEnd = UniqueFd();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error::fromErrno("wait", program, errno);
    }
    std::string text;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        text = "exit status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        text = "signal: " + lowerCase(sigdescr_np(WTERMSIG(status)));
        if (WCOREDUMP(status)) text += " (core dumped)";
    } else {
        text = "unknown wait status " + std::to_string(status);
    }
    return Error::text(std::move(text));
}

}  // namespace tarnwick::sys
