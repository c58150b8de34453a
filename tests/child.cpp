#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child that hangs (reading standard input, spinning on a full pipe) is
// ended by SIGALRM rather than hanging the suite; the timer survives exec.
constexpr unsigned kWatchdogSeconds = 30;
constexpr rlim_t kMaxFileBytes = 1 << 20;

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string slurp(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0) fail("pread");
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

[[noreturn]] void become_child(const Launch &launch, const std::array<int, 3> &fds,
                               char *const argv[], char *const envp[]) {
    // Lift every source above 2 first, so that no dup2 overwrites another's source.
    std::array<int, 3> high{};
    for (int i = 0; i < 3; ++i) high[i] = fds[i] == kClosed ? kClosed : fcntl(fds[i], F_DUPFD, 10);
    for (int i = 0; i < 3; ++i) {
        if (high[i] == kClosed)
            close(i);
        else
            dup2(high[i], i);
    }
    close_range(3, ~0U, 0);
    alarm(kWatchdogSeconds);
    // A child that writes without end dies of SIGXFSZ instead of filling memory.
    const rlimit fsize{kMaxFileBytes, kMaxFileBytes};
    setrlimit(RLIMIT_FSIZE, &fsize);
    if (launch.setup) launch.setup();
    if (launch.trace) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);  // lets the tracer set its options before exec
    }
    execve(launch.path.c_str(), argv, envp);
    _exit(127);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) fail("waitpid");
    return status;
}

void set_regs(pid_t pid, user_regs_struct &regs) {
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) < 0) fail("PTRACE_SETREGS");
}

user_regs_struct get_regs(pid_t pid) {
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) < 0) fail("PTRACE_GETREGS");
    return regs;
}

// Steps the child from system call to system call, logging each one after
// exec and letting the hook rewrite it. Returns the wait status of its end.
int trace(pid_t pid, const Hook &hook, std::vector<Syscall> &calls) {
    int status = wait_for(pid);  // the child's own SIGSTOP
    if (!WIFSTOPPED(status)) return status;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) < 0)
        fail("PTRACE_SETOPTIONS");
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, 0) < 0) fail("PTRACE_SYSCALL");
    bool execed = false, in_call = false;
    std::optional<long> forced;
    for (int deliver = 0;; deliver = 0) {
        status = wait_for(pid);
        if (WIFEXITED(status) || WIFSIGNALED(status)) return status;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            execed = true;
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) < 0)
                fail("PTRACE_GET_SYSCALL_INFO");
            if (execed && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                Syscall call{static_cast<long>(info.entry.nr), {}, 0};
                for (int i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
                calls.push_back(call);
                in_call = true;
                const Fault fault = hook(call);
                forced = fault.result;
                if (fault.count || fault.result) {
                    user_regs_struct regs = get_regs(pid);
                    if (fault.count) regs.rdx = *fault.count;
                    if (fault.result) regs.orig_rax = ~0ULL;  // no such call: the kernel skips it
                    set_regs(pid, regs);
                }
            } else if (in_call && info.op == PTRACE_SYSCALL_INFO_EXIT) {
                in_call = false;
                calls.back().ret = forced.value_or(info.exit.rval);
                if (forced) {
                    user_regs_struct regs = get_regs(pid);
                    regs.rax = static_cast<std::uint64_t>(*forced);
                    set_regs(pid, regs);
                }
            }
        } else if (WSTOPSIG(status) != SIGTRAP) {
            deliver = WSTOPSIG(status);  // a real signal: pass it on
        }
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) < 0) fail("PTRACE_SYSCALL");
    }
}

}  // namespace

Outcome run(const Launch &launch) {
    std::array<int, 3> fds = launch.fds;
    std::array<int, 3> owned{-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (fds[i] != kCapture && fds[i] != kDevNull) continue;
        const int fd = fds[i] == kCapture ? memfd_create("capture", MFD_CLOEXEC)
                                          : open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) fail("opening a child's descriptor");
        fds[i] = owned[i] = fd;
    }
    std::vector<std::string> args{launch.path};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = launch.env;
    const auto argv = pointers(args), envp = pointers(env);

    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) become_child(launch, fds, argv.data(), envp.data());

    Outcome outcome;
    outcome.status = launch.trace ? trace(pid, *launch.trace, outcome.calls) : wait_for(pid);
    if (launch.fds[1] == kCapture) outcome.out = slurp(fds[1]);
    if (launch.fds[2] == kCapture) outcome.err = slurp(fds[2]);
    for (int fd : owned)
        if (fd >= 0) close(fd);
    return outcome;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}
