#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <elf.h>
#include <fcntl.h>
#include <linux/ptrace.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/procfs.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr rlim_t kMaxFileBytes = 1 << 20;

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// ptrace as the kernel has it, with the kernel's own structures, which glibc's
// <sys/ptrace.h> would rename.
long ptrace_request(long request, pid_t pid, unsigned long addr, unsigned long data) {
    return syscall(SYS_ptrace, request, pid, addr, data);
}
long ptrace_request(long request, pid_t pid, unsigned long addr, const void *data) {
    return ptrace_request(request, pid, addr, reinterpret_cast<unsigned long>(data));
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
    for (std::size_t i = 0; i < 3; ++i)
        high[i] = fds[i] == kClosed ? kClosed : fcntl(fds[i], F_DUPFD, 10);
    for (int fd = 0; fd < 3; ++fd) {
        const int source = high[static_cast<std::size_t>(fd)];
        if (source == kClosed)
            close(fd);
        else
            dup2(source, fd);
    }
    close_range(3, ~0U, 0);
    alarm(launch.watchdog);  // the timer survives exec
    // Randomisation is the system's to set, not the caller's: a suite run under
    // setarch -R or a debugger still sees greet load where the kernel puts it.
    personality(static_cast<unsigned long>(personality(0xffffffff)) &
                ~static_cast<unsigned long>(ADDR_NO_RANDOMIZE));
    // A child that writes without end dies of SIGXFSZ instead of filling memory.
    const rlimit fsize{kMaxFileBytes, kMaxFileBytes};
    setrlimit(RLIMIT_FSIZE, &fsize);
    if (launch.setup) launch.setup();
    if (launch.trace) {
        if (ptrace_request(PTRACE_TRACEME, 0, 0, 0UL) < 0) _exit(kNoPtrace);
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

// What differs between architectures, and only that: the register set a
// system-call stop is read and written through (NT_PRSTATUS, which every
// architecture has), where a call's third argument and its result are, and how
// a call is skipped. skip_call runs at the entry stop, set_result at the exit.
#if defined(__x86_64__)
using Regs = user_regs_struct;
void set_count(Regs &regs, std::uint64_t count) {
    regs.rdx = count;
}
void set_result(Regs &regs, long result) {
    regs.rax = static_cast<std::uint64_t>(result);
}
void skip_call(pid_t, Regs &regs) {
    regs.orig_rax = ~0ULL;  // no such call: the kernel skips it
}
#elif defined(__i386__)
// int $0x80's registers, 32 bits each: the count is in edx, the result in eax.
using Regs = user_regs_struct;
void set_count(Regs &regs, std::uint64_t count) {
    regs.edx = static_cast<long>(count);
}
void set_result(Regs &regs, long result) {
    regs.eax = result;
}
void skip_call(pid_t, Regs &regs) {
    regs.orig_eax = -1;  // no such call: the kernel skips it
}
#elif defined(__aarch64__)
using Regs = user_regs_struct;
void set_count(Regs &regs, std::uint64_t count) {
    regs.regs[2] = count;
}
void set_result(Regs &regs, long result) {
    regs.regs[0] = static_cast<std::uint64_t>(result);
}
void skip_call(pid_t pid, Regs &) {
    int none = -1;
    iovec io{&none, sizeof none};
    if (ptrace_request(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &io) < 0)
        fail("PTRACE_SETREGSET NT_ARM_SYSTEM_CALL");
}
#elif defined(__mips__)
// The kernel's elf_gregset_t: words of the ABI's size, register n at EF_REGn
// (o32 puts six words before $0). A call's number is in v0, its third
// argument in a2. It returns in v0 with a3 flagging a failure, v0 then
// holding the errno as a positive number.
using Regs = std::array<elf_greg_t, ELF_NGREG>;
void set_count(Regs &regs, std::uint64_t count) {
    regs[EF_REG6] = static_cast<elf_greg_t>(count);
}
void set_result(Regs &regs, long result) {
    const bool failed = result < 0;
    regs[EF_REG2] = static_cast<elf_greg_t>(failed ? -result : result);
    regs[EF_REG7] = failed;
}
void skip_call(pid_t, Regs &regs) {
    regs[EF_REG2] = static_cast<elf_greg_t>(-1);  // no such call: the kernel skips it
}
#elif defined(__arm__)
using Regs = user_regs;  // r0 to r15, cpsr, and r0 as the call was entered
void set_count(Regs &regs, std::uint64_t count) {
    regs.uregs[2] = static_cast<unsigned long>(count);
}
void set_result(Regs &regs, long result) {
    regs.uregs[0] = static_cast<unsigned long>(result);
}
void skip_call(pid_t pid, Regs &) {
    // The kernel keeps the number of the call it entered apart from r7, and
    // skips the call when that is -1; set_result then writes r0 at the exit stop.
    if (ptrace_request(PTRACE_SET_SYSCALL, pid, 0, ~0UL) < 0) fail("PTRACE_SET_SYSCALL");
}
#elif defined(__powerpc64__)
// A call made with sc reports a failure by the summary-overflow bit of CR0,
// with the positive errno in r3; one made with scv returns the negated errno,
// as most architectures do. The exit stop already shows the result that way,
// and the kernel takes all registers back from the tracer after it.
using Regs = pt_regs;
constexpr unsigned long kSummaryOverflow = 0x10000000;  // CR0[SO]
void set_count(Regs &regs, std::uint64_t count) {
    regs.gpr[5] = count;
}
void set_result(Regs &regs, long result) {
    const bool scv = (regs.trap & ~0xfUL) == 0x3000;
    const bool failed = !scv && result < 0 && result >= -4095;
    regs.gpr[3] = static_cast<unsigned long>(failed ? -result : result);
    if (failed)
        regs.ccr |= kSummaryOverflow;
    else if (!scv)
        regs.ccr &= ~kSummaryOverflow;
}
void skip_call(pid_t, Regs &regs) {
    regs.gpr[0] = ~0UL;  // the call number: no such call, so the kernel skips it
}
#elif defined(__s390x__)
// The call number is in the instruction (or r1), not in a register the tracer
// can reach; at the entry stop the kernel shows it in r2, the first argument
// being in orig_gpr2, and takes a number written there as the call to make.
using Regs = s390_regs;
void set_count(Regs &regs, std::uint64_t count) {
    regs.gprs[4] = count;
}
void set_result(Regs &regs, long result) {
    regs.gprs[2] = static_cast<unsigned long>(result);
}
void skip_call(pid_t, Regs &regs) {
    regs.gprs[2] = ~0UL;  // no such call: the kernel skips it
}
#elif defined(__riscv) && __riscv_xlen == 64
// The call's number is in a7 and its result goes to a0, which reads -ENOSYS at
// the entry stop: the first argument is kept apart, in orig_a0, outside the set.
using Regs = user_regs_struct;
void set_count(Regs &regs, std::uint64_t count) {
    regs.a2 = count;
}
void set_result(Regs &regs, long result) {
    regs.a0 = static_cast<unsigned long>(result);
}
void skip_call(pid_t, Regs &regs) {
    regs.a7 = ~0UL;  // no such call: the kernel skips it
}
#elif defined(__loongarch__) && __loongarch_grlen == 64
// The call's number is in a7 (r11), its arguments in a0 to a5 (r4 to r9), and
// its result goes to a0, which reads -ENOSYS at the entry stop: the first
// argument is kept apart, in orig_a0.
using Regs = user_regs_struct;
void set_count(Regs &regs, std::uint64_t count) {
    regs.regs[6] = count;  // a2
}
void set_result(Regs &regs, long result) {
    regs.regs[4] = static_cast<std::uint64_t>(result);  // a0
}
void skip_call(pid_t, Regs &regs) {
    regs.regs[11] = ~0ULL;  // a7, the call's number: no such call, so the kernel skips it
}
#else
#error "the tracer does not know this architecture's registers"
#endif

Regs get_regs(pid_t pid) {
    Regs regs{};
    iovec io{&regs, sizeof regs};
    if (ptrace_request(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) < 0) fail("PTRACE_GETREGSET");
    return regs;
}

void set_regs(pid_t pid, Regs &regs) {
    iovec io{&regs, sizeof regs};
    if (ptrace_request(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io) < 0) fail("PTRACE_SETREGSET");
}

void write_memory(pid_t pid, const Poke &poke) {
    iovec local{const_cast<char *>(poke.bytes.data()), poke.bytes.size()};
    iovec remote{reinterpret_cast<void *>(static_cast<std::uintptr_t>(poke.address)),
                 poke.bytes.size()};
    if (process_vm_writev(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(poke.bytes.size()))
        fail("process_vm_writev");
}

// Where the executable is mapped: the first mapping of a file, the image itself,
// since a static program has nothing else mapped at exec.
std::uint64_t load_address(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find('/') != std::string::npos) return std::stoull(line, nullptr, 16);
    return 0;
}

// Whether the child sleeps in system call `nr`: /proc shows it in interruptible
// sleep, and the call it is blocked in is that one.
bool asleep_in(pid_t pid, long nr) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string text{std::istreambuf_iterator<char>(stat), {}};
    const auto paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'S')
        return false;
    std::ifstream syscall(proc + "/syscall");
    long blocked_in = -1;
    return (syscall >> blocked_in) && blocked_in == nr;
}

// Resumes the child and waits for its next stop; if `when_asleep` is set, runs
// it once the child is seen asleep in call `nr` first.
int resume(pid_t pid, int deliver, const std::function<void()> &when_asleep, long nr) {
    if (ptrace_request(PTRACE_SYSCALL, pid, 0, static_cast<unsigned long>(deliver)) < 0)
        fail("PTRACE_SYSCALL");
    if (!when_asleep) return wait_for(pid);
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got < 0 && errno != EINTR) fail("waitpid");
        if (got == pid) return status;  // back from the call without sleeping in it
        if (asleep_in(pid, nr)) {
            when_asleep();
            return wait_for(pid);
        }
        sched_yield();
    }
}

// Steps the child from system call to system call, logging each one after
// exec and letting the hook rewrite it. Returns the wait status of its end.
int trace(pid_t pid, const Hook &hook, int swallow, Outcome &outcome) {
    int status = wait_for(pid);  // the child's own SIGSTOP
    if (!WIFSTOPPED(status)) return status;
    if (ptrace_request(PTRACE_SETOPTIONS, pid, 0,
                       PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) < 0)
        fail("PTRACE_SETOPTIONS");
    bool execed = false, in_call = false;
    std::optional<long> forced;
    std::optional<Poke> poke;
    std::function<void()> when_asleep;
    long nr = -1;
    for (int deliver = 0;;) {
        status = resume(pid, std::exchange(deliver, 0), std::exchange(when_asleep, nullptr), nr);
        if (WIFEXITED(status) || WIFSIGNALED(status)) return status;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            execed = true;
            outcome.load_address = load_address(pid);
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            ptrace_syscall_info info{};
            if (ptrace_request(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) < 0)
                fail("PTRACE_GET_SYSCALL_INFO");
            if (execed && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                Syscall call{static_cast<long>(info.entry.nr), {}, 0};
                for (std::size_t i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
                outcome.calls.push_back(call);
                in_call = true;
                const Fault fault = hook(call);
                forced = fault.result;
                poke = fault.poke;
                nr = call.nr;
                when_asleep = fault.when_asleep;
                if (fault.count || fault.result) {
                    Regs regs = get_regs(pid);
                    if (fault.count) set_count(regs, *fault.count);
                    if (fault.result) skip_call(pid, regs);
                    set_regs(pid, regs);
                }
            } else if (in_call && info.op == PTRACE_SYSCALL_INFO_EXIT) {
                in_call = false;
                outcome.calls.back().ret = forced.value_or(info.exit.rval);
                if (forced) {
                    Regs regs = get_regs(pid);
                    set_result(regs, *forced);
                    set_regs(pid, regs);
                }
                if (poke) write_memory(pid, *std::exchange(poke, std::nullopt));
            }
        } else if (WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != swallow) {
            deliver = WSTOPSIG(status);  // a real signal: pass it on
        }
    }
}

}  // namespace

Outcome run(const Launch &launch) {
    std::array<int, 3> fds = launch.fds;
    std::array<int, 3> owned{-1, -1, -1};
    for (std::size_t i = 0; i < 3; ++i) {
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
    outcome.status =
        launch.trace ? trace(pid, *launch.trace, launch.swallow, outcome) : wait_for(pid);
    if (launch.fds[1] == kCapture) outcome.out = slurp(fds[1]);
    if (launch.fds[2] == kCapture) outcome.err = slurp(fds[2]);
    for (int fd : owned)
        if (fd >= 0) close(fd);
    if (launch.trace && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == kNoPtrace)
        throw std::runtime_error("the child could not be traced: ptrace is not permitted here");
    return outcome;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}
