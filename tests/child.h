// Runs an executable as a child process in an environment the test lays out:
// which descriptors it gets, its arguments and environment, its signal state,
// and, under a tracer, faults injected into its system calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Stand-ins for a descriptor in Launch::fds.
inline constexpr int kClosed = -1;   // the child starts with the descriptor closed
inline constexpr int kCapture = -2;  // a fresh in-memory file, read back into the Outcome
inline constexpr int kDevNull = -3;  // /dev/null, open for reading and writing

struct Syscall {
    long nr;
    std::array<std::uint64_t, 6> args;  // as the program passed them
    long ret;                           // as the program saw it, faults included
};

// Bytes the tracer writes into the child's memory at `address`.
struct Poke {
    std::uint64_t address;
    std::string bytes;
};

// What the tracer does to a system call on its entry: let it be, lower its
// third argument (a write's byte count), or skip it and return `result`.
// `poke` is written once the call returns, over what the call left there: a
// result passed in memory (poll's revents). `when_asleep` runs once the child
// sleeps in the call, and never if the call returns without sleeping.
struct Fault {
    std::optional<std::uint64_t> count;
    std::optional<long> result;
    std::optional<Poke> poke;
    std::function<void()> when_asleep;
};
using Hook = std::function<Fault(const Syscall &)>;

struct Launch {
    std::string path;
    std::vector<std::string> args;  // after argv[0]
    std::vector<std::string> env;
    std::array<int, 3> fds{kDevNull, kCapture, kCapture};  // the parent's, duplicated in
    std::function<void()> setup;  // in the child just before exec: signal state and the like
    std::optional<Hook> trace;    // run under ptrace, calling this at every system call
    // A child still running after this many seconds is ended by SIGALRM, traced
    // or not, so that a hang fails its test instead of hanging the suite.
    unsigned watchdog = 30;
    int swallow = 0;  // under trace: a signal the tracer stops on and never passes on
};

struct Outcome {
    std::string out, err;            // what went to kCapture descriptors
    int status = 0;                  // as waitpid reports it
    std::vector<Syscall> calls;      // under trace: every system call after exec, in order
    std::uint64_t load_address = 0;  // under trace: where the executable's image was mapped
};

// A traced child ends with this status when the system forbids ptrace; run()
// then throws, so that the test fails with the reason instead of hanging.
inline constexpr int kNoPtrace = 125;

Outcome run(const Launch &launch);

// "exit 0", "killed by SIGPIPE": readable in a failed assertion.
std::string describe(int status);
