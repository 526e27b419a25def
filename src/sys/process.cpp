// Running a program found through PATH and collecting its standard output.
#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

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

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;

    Error open(const std::string& program) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Error::fromErrno("pipe", program, errno);
        readEnd = UniqueFd(fds[0]);
        writeEnd = UniqueFd(fds[1]);
        return {};
    }
};

// The end of what a program writes to standard error, bounded however much it writes: its
// last lines are enough to say why it failed.
class ErrorTail {
  public:
    void add(std::string_view chunk) {
        text_.append(chunk);
        if (text_.size() > 2 * kKeep) text_.erase(0, text_.size() - kKeep);
    }

    std::string lastLine() const {
        std::string_view rest = text_;
        while (!rest.empty()) {
            std::size_t start = rest.find_last_of('\n', rest.size() - 1);
            std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
            rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start);
            while (!line.empty() &&
                   (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            if (!line.empty()) return std::string(line);
        }
        return {};
    }

  private:
    static constexpr std::size_t kKeep = 4096;
    std::string text_;
};

}  // namespace

Error runProgram(const std::string& program, const std::vector<std::string>& args,
                 std::string& output, std::string* lastWords) {
    output.clear();
    if (lastWords) lastWords->clear();
    // Three pipes and no path: standard input is a pipe whose writing end is closed at once
    // (an empty input), so a root without /dev/null runs the program all the same.
    Pipe in, out, err;
    if (Error error = in.open(program)) return error;
    if (Error error = out.open(program)) return error;
    if (Error error = err.open(program)) return error;

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), out.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.writeEnd.get(), STDERR_FILENO);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawnError =
        ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    in = Pipe();
    out.writeEnd = UniqueFd();
    err.writeEnd = UniqueFd();
    if (spawnError == ENOENT && program.find('/') == std::string::npos) {
        return Error::text("exec: " + quote(program) + ": executable file not found in $PATH");
    }
    if (spawnError != 0) return Error::fromErrno("fork/exec", program, spawnError);

    // Both pipes are read to their ends while the program runs: waiting first, or reading one
    // to its end before the other, would deadlock once a stream outgrows its pipe.
    ErrorTail tail;
    pollfd fds[2] = {{out.readEnd.get(), POLLIN, 0}, {err.readEnd.get(), POLLIN, 0}};
    char buffer[64 * 1024];
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fd.fd = -1;
                --open;
            } else if (&fd == &fds[0]) {
                output.append(buffer, static_cast<size_t>(n));
            } else {
                tail.add(std::string_view(buffer, static_cast<size_t>(n)));
            }
        }
    }
    out = Pipe();
    err = Pipe();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error::fromErrno("wait", program, errno);
    }
    if (lastWords) *lastWords = tail.lastLine();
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
