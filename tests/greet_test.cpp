// Runs the built greet as a child process in the environments a Unix program
// meets, and checks the bytes it writes, its standard error and how it ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"

namespace {

constexpr bool kMusl = std::string_view(GREET_LIBC) == "musl";
// Where the two C libraries word an error differently.
const char *const kIoError = kMusl ? "I/O error" : "Input/output error";

// Spelled out byte by byte, so that a slip in the program is not mirrored here.
const std::string kLine{'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o',
                        'r', 'l', 'd', ' ', '1', '2', '3', '\n'};

// A descriptor the test made; close-on-exec, so no child inherits it by accident.
class Fd {
   public:
    explicit Fd(int fd) : fd_(fd) {
        if (fd < 0) throw std::runtime_error(std::string("descriptor: ") + std::strerror(errno));
    }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) close(std::exchange(fd_, -1));
    }
    operator int() const { return fd_; }

   private:
    int fd_;
};

std::pair<Fd, Fd> make_pipe() {
    int p[2];
    const int rc = pipe2(p, O_CLOEXEC);
    return {Fd(rc < 0 ? -1 : p[0]), Fd(rc < 0 ? -1 : p[1])};
}

std::pair<Fd, Fd> make_socketpair(int type) {
    int s[2];
    const int rc = socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, s);
    return {Fd(rc < 0 ? -1 : s[0]), Fd(rc < 0 ? -1 : s[1])};
}

// What this machine lacks for a case, which then skips rather than fails.
struct Lacking : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A case that cannot run here skips, saying why; under GREET_STRICT=1, where
// everything must run, it fails instead. CI=true changes nothing.
#define SKIP_LACKING(why)                                                         \
    do {                                                                          \
        const char *strict = std::getenv("GREET_STRICT");                         \
        if (strict != nullptr && std::string_view(strict) == "1")                 \
            FAIL() << (why) << " (GREET_STRICT=1: a test that would skip fails)"; \
        GTEST_SKIP() << (why);                                                    \
    } while (0)

// A pseudo-terminal: the controlling side, then the side a program sees. A
// chroot or container without /dev/pts mounted has none.
std::pair<Fd, Fd> make_terminal() {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Lacking(std::string("no pseudo-terminal (is /dev/pts mounted?): ") +
                      std::strerror(errno));
    Fd master(fd);
    if (grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
    const char *name = ptsname(master);
    const int slave = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        throw Lacking(std::string("no pseudo-terminal's other side (is /dev/pts mounted?): ") +
                      std::strerror(errno));
    return {std::move(master), Fd(slave)};
}

// What is there to read now, without waiting.
std::string drain(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
}

// The messages on a datagram socket, one per write the peer made, up to its end.
std::vector<std::string> records(int fd) {
    std::vector<std::string> got;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        got.emplace_back(buf, static_cast<size_t>(n));
    return got;
}

Launch greet() {
    Launch launch;
    launch.path = GREET_PATH;
    launch.env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8", "TERM=xterm"};
    return launch;
}

bool is_write_to(const Syscall &call, int fd) {
    return call.nr == SYS_write && call.args[0] == static_cast<std::uint64_t>(fd);
}

Fault shorten_to(std::uint64_t count) {
    Fault fault;
    fault.count = count;
    return fault;
}

Fault fail_with(long result) {
    Fault fault;
    fault.result = result;
    return fault;
}

// A tracer hook that applies `fault` to the nth write (from 0) to `fd`.
Hook on_nth_write(std::function<Fault(int nth)> fault, int fd = 1) {
    auto nth = std::make_shared<int>(0);
    return [fault, nth, fd](const Syscall &call) {
        return is_write_to(call, fd) ? fault((*nth)++) : Fault{};
    };
}

std::vector<long> results_of_writes_to(const std::vector<Syscall> &calls, int fd) {
    std::vector<long> results;
    for (const auto &call : calls)
        if (is_write_to(call, fd)) results.push_back(call.ret);
    return results;
}

// Options that programs conventionally answer. Each is given alone as well as
// all together: a program that answered one, given by itself, with its own
// text, would pass a run that gives them all if it looked only at the first.
constexpr std::array<const char *, 10> kOptions = {"--help", "--version", "-h", "-V", "-v",
                                                   "-n",     "-e",        "--", "-",  "--usage"};

// Arranges one environment: fills in the launch, keeps the test's own ends open.
using Arrange = std::function<void(Launch &, std::vector<Fd> &)>;

struct Quiet {
    std::string name;
    Arrange arrange;
    friend void PrintTo(const Quiet &x, std::ostream *os) { *os << x.name; }
};

class QuietRun : public testing::TestWithParam<Quiet> {};

TEST_P(QuietRun, WritesTheLineAndNothingElse) {
    Launch launch = greet();
    std::vector<Fd> keep;
    try {
        GetParam().arrange(launch, keep);
    } catch (const Lacking &lacking) {
        SKIP_LACKING(lacking.what());
    }
    const Outcome r = run(launch);
    EXPECT_EQ(r.out, kLine);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(describe(r.status), "exit 0");
}

// Each environment, and each option of kOptions given alone.
std::vector<Quiet> quiet_runs() {
    std::vector<Quiet> table = {
        Quiet{"NoArguments", [](Launch &, auto &) {}},
        Quiet{"Options",
              [](Launch &l, auto &) { l.args.assign(kOptions.begin(), kOptions.end()); }},
        Quiet{"EmptyArgument", [](Launch &l, auto &) { l.args = {""}; }},
        Quiet{"LongArgument", [](Launch &l, auto &) { l.args = {std::string(100'000, 'x')}; }},
        Quiet{"ThousandsOfArguments", [](Launch &l, auto &) { l.args.assign(5000, "Hello"); }},
        Quiet{"EmptyEnvironment", [](Launch &l, auto &) { l.env.clear(); }},
        Quiet{"HugeEnvironment",
              [](Launch &l, auto &) {
                  for (int i = 0; i < 1000; ++i)
                      l.env.push_back("V" + std::to_string(i) + "=" + std::string(1000, 'v'));
              }},
        Quiet{"ForeignLocale",
              [](Launch &l, auto &) {
                  l.env = {"LANG=de_DE.UTF-8", "LC_ALL=tr_TR.UTF-8", "LANGUAGE=fr",
                           "POSIXLY_CORRECT=1"};
              }},
        Quiet{"InputClosed", [](Launch &l, auto &) { l.fds[0] = kClosed; }},
        Quiet{"InputPipeThatNeverDelivers",
              [](Launch &l, auto &keep) {
                  auto [r, w] = make_pipe();
                  l.fds[0] = r;
                  keep.push_back(std::move(r));
                  keep.push_back(std::move(w));  // held open: a read would wait forever
              }},
        Quiet{"InputTerminalNothingTyped",
              [](Launch &l, auto &keep) {
                  auto [master, slave] = make_terminal();
                  l.fds[0] = slave;
                  keep.push_back(std::move(master));
                  keep.push_back(std::move(slave));
              }},
        Quiet{"ErrorClosed", [](Launch &l, auto &) { l.fds[2] = kClosed; }},
    };
    for (const char *option : kOptions) {
        // Test names are letters and digits: "--help" names AloneDashDashhelp.
        std::string name = "Alone";
        for (const char *c = option; *c != '\0'; ++c)
            name += *c == '-' ? "Dash" : std::string(1, *c);
        table.push_back({name, [option](Launch &l, auto &) { l.args = {option}; }});
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P(Greet, QuietRun, testing::ValuesIn(quiet_runs()),
                         [](const auto &p) { return p.param.name; });

// Input is left where it was: whatever waits on standard input is still there after the run.
TEST(Greet, LeavesStandardInputUnread) {
    auto [r, w] = make_pipe();
    ASSERT_EQ(write(w, "piped\n", 6), 6);
    std::optional<std::pair<Fd, Fd>> terminal;
    try {
        terminal.emplace(make_terminal());
    } catch (const Lacking &lacking) {
        SKIP_LACKING(lacking.what());
    }
    auto &[master, slave] = *terminal;
    ASSERT_EQ(write(master, "typed\n", 6), 6);

    for (const int in : {static_cast<int>(r), static_cast<int>(slave)}) {
        Launch launch = greet();
        launch.fds[0] = in;
        const Outcome out = run(launch);
        EXPECT_EQ(out.out, kLine);
        EXPECT_EQ(describe(out.status), "exit 0");
    }
    EXPECT_EQ(drain(r), "piped\n");
    EXPECT_EQ(drain(slave), "typed\n");
}

// One write request: a datagram socket keeps the boundary of every write.
TEST(Greet, HandsTheLineOverInOneWrite) {
    auto [mine, theirs] = make_socketpair(SOCK_SEQPACKET);
    Launch launch = greet();
    launch.fds[1] = theirs;
    const Outcome r = run(launch);
    theirs.reset();
    EXPECT_EQ(records(mine), std::vector<std::string>{kLine});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(describe(r.status), "exit 0");
}

TEST(Greet, FillsAPipeReadToItsEnd) {
    auto [r, w] = make_pipe();
    Launch launch = greet();
    launch.fds[1] = w;
    const Outcome out = run(launch);
    w.reset();
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(r, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, kLine);
    EXPECT_EQ(describe(out.status), "exit 0");
}

// Standard output a regular file that already holds something, the way a
// shell's > after a seek or >> leaves it: each run writes at the descriptor's
// offset and moves it on for the next, and truncates and rewrites nothing.
struct Placement {
    const char *name;
    int flags;             // beyond O_RDWR
    off_t offset;          // where the shared descriptor stands before the first run
    std::string expected;  // the file after two runs
    friend void PrintTo(const Placement &x, std::ostream *os) { *os << x.name; }
};

const std::string kBefore = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";

class FileOutput : public testing::TestWithParam<Placement> {};

TEST_P(FileOutput, EachRunWritesAtTheOffset) {
    const Placement &p = GetParam();
    std::string name = (std::filesystem::temp_directory_path() / "greet-file-XXXXXX").string();
    Fd file(mkostemp(name.data(), p.flags | O_CLOEXEC));
    std::filesystem::remove(name);  // private from here on
    ASSERT_EQ(write(file, kBefore.data(), kBefore.size()), static_cast<ssize_t>(kBefore.size()));
    ASSERT_EQ(lseek(file, p.offset, SEEK_SET), p.offset);
    for (int i = 0; i < 2; ++i) {
        Launch launch = greet();
        launch.fds[1] = file;
        const Outcome r = run(launch);
        EXPECT_EQ(describe(r.status), "exit 0") << "run " << i;
        EXPECT_EQ(r.err, "") << "run " << i;
    }
    std::string got(p.expected.size() + 1, '\0');
    const ssize_t n = pread(file, got.data(), got.size(), 0);
    got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_EQ(got, p.expected);
    // The descriptor is left just after the second line, for whoever writes next.
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), static_cast<off_t>(p.expected.rfind(kLine) + kLine.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Greet, FileOutput,
    testing::Values(Placement{"AfterWhatIsThere", 0, static_cast<off_t>(kBefore.size()),
                              kBefore + kLine + kLine},
                    Placement{"Appending", O_APPEND, 0, kBefore + kLine + kLine},
                    Placement{"InTheMiddle", 0, 4,
                              kBefore.substr(0, 4) + kLine + kLine + kBefore.substr(36)}),
    [](const auto &p) { return std::string(p.param.name); });

// Faults put into the writes to standard output: the nth write (from 0) is
// interrupted, shortened or both. The line must still arrive once, whole.
struct Interruption {
    const char *name;
    std::function<Fault(int nth)> fault;
    friend void PrintTo(const Interruption &x, std::ostream *os) { *os << x.name; }
};

class InterruptedRun : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptedRun, StillWritesTheWholeLineOnce) {
    Launch launch = greet();
    launch.trace = on_nth_write(GetParam().fault);
    const Outcome r = run(launch);
    EXPECT_EQ(r.out, kLine);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(describe(r.status), "exit 0");
    // Each write picks up where the one before stopped.
    std::uint64_t done = 0, start = 0;
    for (const auto &call : r.calls) {
        if (!is_write_to(call, 1)) continue;
        if (start == 0) start = call.args[1];
        EXPECT_EQ(call.args[1], start + done);
        EXPECT_EQ(call.args[2], kLine.size() - done);
        if (call.ret > 0) done += static_cast<std::uint64_t>(call.ret);
    }
}

const Fault kInterrupt = fail_with(-EINTR);

INSTANTIATE_TEST_SUITE_P(
    Greet, InterruptedRun,
    testing::Values(
        Interruption{"InterruptedOnce", [](int n) { return n == 0 ? kInterrupt : Fault{}; }},
        Interruption{"InterruptedThrice", [](int n) { return n < 3 ? kInterrupt : Fault{}; }},
        Interruption{"FirstWriteTakesOneByte",
                     [](int n) { return n == 0 ? shorten_to(1) : Fault{}; }},
        Interruption{"FirstWriteTakesHalf", [](int n) { return n == 0 ? shorten_to(8) : Fault{}; }},
        Interruption{"FirstWriteOneShort", [](int n) { return n == 0 ? shorten_to(15) : Fault{}; }},
        Interruption{"ByteAtATime", [](int) { return shorten_to(1); }},
        Interruption{"InterruptedAfterShortWrite",
                     [](int n) { return n == 0   ? shorten_to(5)
                                        : n == 1 ? kInterrupt
                                                 : Fault{}; }}),
    [](const auto &p) { return std::string(p.param.name); });

// Fills a non-blocking pipe to the last byte; returns how many bytes it took.
std::size_t fill(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t total = 0;
    static const std::string chunk(65536, 'f');
    for (std::size_t size : {chunk.size(), std::size_t{1}})
        for (ssize_t n; (n = write(fd, chunk.data(), size)) > 0;) total += static_cast<size_t>(n);
    return total;
}

// Standard output a full pipe in non-blocking mode: greet must sleep in poll
// until the reader makes room, not give up and not spin on EAGAIN. The tracer
// makes the room when greet starts to wait, and only then.
class FullOutput : public testing::TestWithParam<bool> {};

bool is_wait(const Syscall &call) {
#ifdef SYS_poll
    if (call.nr == SYS_poll) return true;
#endif
    return call.nr == SYS_ppoll;
}

TEST_P(FullOutput, WaitsForRoomThenWrites) {
    const bool interrupt_first_wait = GetParam();
    auto pipe = make_pipe();
    Fd &r = pipe.first, &w = pipe.second;
    const std::size_t filled = fill(w);
    std::string got;
    int waits = 0, writes = 0;
    Launch launch = greet();
    launch.fds[1] = w;
    launch.trace = [&](const Syscall &call) {
        Fault fault;
        if (is_wait(call)) {
            if (++waits == 1 && interrupt_first_wait) return kInterrupt;
            // Room comes only to a program that sleeps in its wait: one that
            // polls without a timeout, or waits on anything but its full
            // output, comes back to a full pipe.
            fault.when_asleep = [&] { got += drain(r); };
        } else if (is_write_to(call, 1) && ++writes == 100) {
            got += drain(r);  // a spinning program has given itself away: let it end
        }
        return fault;
    };
    const Outcome out = run(launch);
    w.reset();
    got += drain(r);

    EXPECT_EQ(describe(out.status), "exit 0");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(got.size(), filled + kLine.size());
    EXPECT_EQ(got.substr(filled), kLine);
    EXPECT_LT(writes, 100) << "wrote again and again without sleeping until there was room";
    // Every write that found the pipe full is followed by a wait.
    for (std::size_t i = 0; i < out.calls.size(); ++i) {
        const Syscall &call = out.calls[i];
        if (!is_write_to(call, 1) || call.ret != -EAGAIN) continue;
        ASSERT_LT(i + 1, out.calls.size());
        EXPECT_TRUE(is_wait(out.calls[i + 1]))
            << "system call " << out.calls[i + 1].nr << " after EAGAIN";
    }
    const auto results = results_of_writes_to(out.calls, 1);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), static_cast<long>(kLine.size()));
}

INSTANTIATE_TEST_SUITE_P(Greet, FullOutput, testing::Bool(),
                         [](const auto &p) { return p.param ? "WaitInterrupted" : "Plain"; });

// poll reports an error or a hang-up at once and for as long as it lasts,
// whatever it was asked: a wait that says only that, on an output that stays
// full, must not make greet spin. The write after such a wait shows a real
// failure; if it still finds no room, greet gives up with status 1. Here the
// tracer skips every wait and makes it say `revents` alone.
struct NoRoom {
    const char *name;
    short revents;
    std::optional<long> then;  // forced on the write after the first wait
    bool room;                 // the reader empties the pipe before that write
    const char *status, *err;
    friend void PrintTo(const NoRoom &x, std::ostream *os) { *os << x.name; }
};

class WaitWithoutRoom : public testing::TestWithParam<NoRoom> {};

TEST_P(WaitWithoutRoom, NeverSpins) {
    const NoRoom &p = GetParam();
    auto pipe = make_pipe();
    Fd &r = pipe.first, &w = pipe.second;
    const std::size_t filled = fill(w);
    auto [mine, theirs] = make_socketpair(SOCK_SEQPACKET);
    std::string got;
    int waits = 0, writes = 0;
    Launch launch = greet();
    launch.fds[1] = w;
    launch.fds[2] = theirs;
    launch.trace = [&](const Syscall &call) {
        Fault fault;
        if (is_wait(call)) {
            ++waits;
            fault.result = 1;
            fault.poke =
                Poke{call.args[0] + offsetof(pollfd, revents),
                     std::string(reinterpret_cast<const char *>(&p.revents), sizeof p.revents)};
        } else if (is_write_to(call, 1)) {
            ++writes;
            if (writes == 100) got += drain(r);  // a spinning program has given itself away
            if (waits == 1 && writes == 2) {
                if (p.room) got += drain(r);
                if (p.then) fault.result = *p.then;
            }
        }
        return fault;
    };
    const Outcome out = run(launch);
    theirs.reset();
    w.reset();
    got += drain(r);

    EXPECT_LT(writes, 100) << "wrote again and again without sleeping or giving up";
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(describe(out.status), p.status);
    EXPECT_EQ(records(mine), *p.err ? std::vector<std::string>{p.err} : std::vector<std::string>{});
    EXPECT_EQ(got.substr(std::min(filled, got.size())), p.room ? kLine : "");
}

INSTANTIATE_TEST_SUITE_P(
    Greet, WaitWithoutRoom,
    testing::Values(NoRoom{"Error",
                           POLLERR,
                           {},
                           false,
                           "exit 1",
                           "greet: write error: Resource temporarily unavailable\n"},
                    NoRoom{"HangUp",
                           POLLHUP,
                           {},
                           false,
                           "exit 1",
                           "greet: write error: Resource temporarily unavailable\n"},
                    NoRoom{"Invalid",
                           POLLNVAL,
                           {},
                           false,
                           "exit 1",
                           "greet: write error: Resource temporarily unavailable\n"},
                    NoRoom{"ErrorThenReset", POLLERR | POLLHUP, -ECONNRESET, false, "exit 1",
                           "greet: write error: Connection reset by peer\n"},
                    NoRoom{"ErrorThenBrokenPipe", POLLERR | POLLHUP, -EPIPE, false,
                           "killed by SIGPIPE", ""},
                    NoRoom{"ErrorThenRoom", POLLERR, {}, true, "exit 0", ""}),
    [](const auto &p) { return std::string(p.param.name); });

// A broken pipe ends greet by SIGPIPE, however the parent left the signal.
struct Sink {
    const char *name;
    int (*make_broken)(std::vector<Fd> &keep);  // returns the end greet writes to
    friend void PrintTo(const Sink &x, std::ostream *os) { *os << x.name; }
};
struct Disposition {
    const char *name;
    void (*setup)();
    friend void PrintTo(const Disposition &x, std::ostream *os) { *os << x.name; }
};

int broken_pipe(std::vector<Fd> &keep) {
    auto [r, w] = make_pipe();
    keep.push_back(std::move(w));
    return keep.back();
}

int broken_socket(std::vector<Fd> &keep) {
    auto [mine, theirs] = make_socketpair(SOCK_STREAM);
    keep.push_back(std::move(theirs));
    return keep.back();
}

void ignore_sigpipe() {
    signal(SIGPIPE, SIG_IGN);
}

void block_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Under the tracer too: a signal it stops on must still reach greet.
struct Tracing {
    const char *name;
    bool traced;
    friend void PrintTo(const Tracing &x, std::ostream *os) { *os << x.name; }
};

class BrokenPipe : public testing::TestWithParam<std::tuple<Sink, Disposition, Tracing>> {};

TEST_P(BrokenPipe, EndsBySigpipe) {
    const auto &[sink, disposition, tracing] = GetParam();
    std::vector<Fd> keep;
    Launch launch = greet();
    launch.fds[1] = sink.make_broken(keep);
    launch.setup = disposition.setup;
    if (tracing.traced) launch.trace = [](const Syscall &) { return Fault{}; };
    const Outcome r = run(launch);
    EXPECT_EQ(describe(r.status), "killed by SIGPIPE");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Greet, BrokenPipe,
    testing::Combine(testing::Values(Sink{"Pipe", broken_pipe}, Sink{"Socket", broken_socket}),
                     testing::Values(Disposition{"Default", [] {}},
                                     Disposition{"Ignored", ignore_sigpipe},
                                     Disposition{"Blocked", block_sigpipe},
                                     Disposition{"IgnoredAndBlocked",
                                                 [] {
                                                     ignore_sigpipe();
                                                     block_sigpipe();
                                                 }}),
                     testing::Values(Tracing{"", false}, Tracing{"Traced", true})),
    [](const auto &p) {
        return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name +
               std::get<2>(p.param).name;
    });

// A child that never ends is ended by the watchdog, traced or not: its test
// fails, and the suite goes on. Here greet blocks in its write to a full pipe.
TEST(Harness, WatchdogEndsAChildThatBlocksForever) {
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        auto [r, w] = make_pipe();  // the reader stays open and reads nothing
        fill(w);
        fcntl(w, F_SETFL, fcntl(w, F_GETFL) & ~O_NONBLOCK);
        Launch launch = greet();
        launch.fds[1] = w;
        launch.watchdog = 1;
        if (traced) launch.trace = [](const Syscall &) { return Fault{}; };
        const Outcome out = run(launch);
        EXPECT_EQ(describe(out.status), "killed by SIGALRM");
        if (traced) {
            ASSERT_FALSE(out.calls.empty());
            EXPECT_TRUE(is_write_to(out.calls.back(), 1)) << "ended elsewhere than in its write";
        }
    }
}

// Any other failure to write: one line on standard error, in one write, and status 1.
struct Failure {
    const char *name;
    Arrange arrange;
    const char *reason;
    friend void PrintTo(const Failure &x, std::ostream *os) { *os << x.name; }
};

class FailedWrite : public testing::TestWithParam<Failure> {};

TEST_P(FailedWrite, IsReportedOnceAndExitsOne) {
    auto [mine, theirs] = make_socketpair(SOCK_SEQPACKET);
    Launch launch = greet();
    launch.fds[2] = theirs;
    std::vector<Fd> keep;
    GetParam().arrange(launch, keep);
    const Outcome r = run(launch);
    theirs.reset();
    EXPECT_EQ(records(mine), std::vector<std::string>{std::string("greet: write error: ") +
                                                      GetParam().reason + "\n"});
    EXPECT_EQ(describe(r.status), "exit 1");
}

// Runs greet traced, with `fault` on the nth write to standard output.
Arrange on_write(std::function<Fault(int nth)> fault) {
    return [fault](Launch &l, auto &) { l.trace = on_nth_write(fault); };
}

Arrange output_to(const char *path, int flags) {
    return [=](Launch &l, std::vector<Fd> &keep) {
        keep.emplace_back(open(path, flags | O_CLOEXEC));
        l.fds[1] = keep.back();
    };
}

INSTANTIATE_TEST_SUITE_P(
    Greet, FailedWrite,
    testing::Values(
        Failure{"DeviceFull", output_to("/dev/full", O_WRONLY), "No space left on device"},
        Failure{"OutputClosed", [](Launch &l, auto &) { l.fds[1] = kClosed; },
                "Bad file descriptor"},
        Failure{"OutputReadOnly", output_to("/dev/null", O_RDONLY), "Bad file descriptor"},
        Failure{"InputOutputError", on_write([](int) { return fail_with(-EIO); }), kIoError},
        Failure{"NoProgress", on_write([](int) { return fail_with(0); }), kIoError},
        Failure{"FullAfterShortWrite",
                on_write([](int n) { return n == 0 ? shorten_to(4) : fail_with(-ENOSPC); }),
                "No space left on device"},
        // The report is written again, whole, after a signal that came before any of it went.
        Failure{"ReportInterrupted",
                [](Launch &l, std::vector<Fd> &keep) {
                    output_to("/dev/full", O_WRONLY)(l, keep);
                    l.trace = on_nth_write([](int n) { return n < 2 ? kInterrupt : Fault{}; }, 2);
                },
                "No space left on device"},
        // If SIGPIPE cannot end greet (a tracer swallows it), the broken pipe is
        // still a failure.
        Failure{"SigpipeSwallowed",
                [](Launch &l, std::vector<Fd> &keep) {
                    l.fds[1] = broken_pipe(keep);
                    l.trace = [](const Syscall &) { return Fault{}; };
                    l.swallow = SIGPIPE;
                },
                "Broken pipe"}),
    [](const auto &p) { return std::string(p.param.name); });

// When even the report cannot be written, the status still tells, and only
// it: a broken standard error must not pass for a broken standard output by
// ending greet with SIGPIPE, and a full one is not waited for.
struct LostReport {
    const char *name;
    Arrange arrange;  // standard error, and greet's signal state
    friend void PrintTo(const LostReport &x, std::ostream *os) { *os << x.name; }
};

class ReportFails : public testing::TestWithParam<LostReport> {};

TEST_P(ReportFails, StillExitsOne) {
    Launch launch = greet();
    std::vector<Fd> keep;
    output_to("/dev/full", O_WRONLY)(launch, keep);
    launch.watchdog = 5;  // one that waits for standard error fails by SIGALRM
    GetParam().arrange(launch, keep);
    EXPECT_EQ(describe(run(launch).status), "exit 1");
}

Arrange error_to_broken_pipe(void (*setup)()) {
    return [setup](Launch &l, std::vector<Fd> &keep) {
        l.fds[2] = broken_pipe(keep);
        l.setup = setup;
    };
}

INSTANTIATE_TEST_SUITE_P(Greet, ReportFails,
                         testing::Values(LostReport{"ErrorFull",
                                                    [](Launch &l, auto &keep) {
                                                        output_to("/dev/full", O_WRONLY)(l, keep);
                                                        l.fds[2] = l.fds[1];
                                                    }},
                                         LostReport{"ErrorClosed",
                                                    [](Launch &l, auto &) { l.fds[2] = kClosed; }},
                                         LostReport{"ErrorBrokenPipe", error_to_broken_pipe([] {})},
                                         LostReport{"ErrorBrokenPipeSigpipeIgnored",
                                                    error_to_broken_pipe(ignore_sigpipe)},
                                         LostReport{"ErrorBrokenPipeSigpipeBlocked",
                                                    error_to_broken_pipe(block_sigpipe)},
                                         LostReport{"ErrorFullPipe",
                                                    [](Launch &l, std::vector<Fd> &keep) {
                                                        auto [r, w] = make_pipe();
                                                        fill(w);  // and non-blocking
                                                        l.fds[2] = w;
                                                        keep.push_back(std::move(r));
                                                        keep.push_back(std::move(w));
                                                    }}),
                         [](const auto &p) { return std::string(p.param.name); });

// The types of an ELF file's segments, in the word size of its class. The byte
// order is this machine's: greet is built to run where its tests run.
template <class Ehdr, class Phdr>
std::vector<std::uint32_t> segment_types(std::ifstream &in) {
    Ehdr header{};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(&header), sizeof header))
        throw std::runtime_error("short ELF header");
    std::vector<std::uint32_t> types;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        if (!in.read(reinterpret_cast<char *>(&segment), sizeof segment))
            throw std::runtime_error("short program header " + std::to_string(i));
        types.push_back(segment.p_type);
    }
    return types;
}

// The executable needs nothing from the system it runs on.
TEST(GreetExecutable, HasNoProgramInterpreter) {
    std::ifstream in(GREET_PATH, std::ios::binary);
    unsigned char ident[EI_NIDENT]{};
    ASSERT_TRUE(in.read(reinterpret_cast<char *>(ident), sizeof ident));
    ASSERT_EQ(std::memcmp(ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(ident[EI_DATA],
              std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB);
    ASSERT_TRUE(ident[EI_CLASS] == ELFCLASS32 || ident[EI_CLASS] == ELFCLASS64);
    const auto types = ident[EI_CLASS] == ELFCLASS64 ? segment_types<Elf64_Ehdr, Elf64_Phdr>(in)
                                                     : segment_types<Elf32_Ehdr, Elf32_Phdr>(in);
    // A misread header shows itself here rather than passing for "no interpreter".
    EXPECT_NE(std::find(types.begin(), types.end(), PT_LOAD), types.end()) << "no loadable segment";
    EXPECT_EQ(std::find(types.begin(), types.end(), PT_INTERP), types.end())
        << "dynamically linked";
}

// chroot needs CAP_SYS_CHROOT: root has it, and anyone else has it in a user
// namespace of their own, mapped to root there, where the kernel allows one.
bool enter_own_user_namespace() {
    const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    auto put = [](const char *file, const std::string &text) {
        const int fd = open(file, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return whole;
    };
    return unshare(CLONE_NEWUSER) == 0 && put("/proc/self/setgroups", "deny") &&
           put("/proc/self/uid_map", "0 " + uid + " 1") &&
           put("/proc/self/gid_map", "0 " + gid + " 1");
}

bool may_chroot() {
    if (geteuid() == 0) return true;
    const pid_t pid = fork();
    if (pid == 0) _exit(enter_own_user_namespace() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(GreetExecutable, RunsInAnEmptyRoot) {
    if (!may_chroot()) SKIP_LACKING("chroot needs root or a user namespace, and neither is had");
    char dir[] = "/tmp/greet-root-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const auto root = std::filesystem::path(dir);
    std::filesystem::copy_file(GREET_PATH, root / "greet");
    Launch launch = greet();
    launch.path = "/greet";
    launch.fds = {kClosed, kCapture, kCapture};  // nothing is opened once inside
    launch.setup = [dir] {
        if (geteuid() != 0 && !enter_own_user_namespace()) _exit(125);
        if (chroot(dir) != 0 || chdir("/") != 0) _exit(126);
    };
    const Outcome r = run(launch);
    std::filesystem::remove_all(root);
    EXPECT_EQ(r.out, kLine);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(describe(r.status), "exit 0");
}

// Beyond the run time's own start-up and exit, greet makes only the calls its
// work needs: the write, and when that fails, SIGPIPE ignored (so that a broken
// standard error cannot change how greet ends) and the report's write. The same
// program written as bare as it gets, on the same C library and link, shows
// what the run time itself makes.
TEST(GreetExecutable, MakesNoSystemCallBeyondTheBareRuntimeAndItsWrites) {
    auto calls_of = [](const char *path, int out) {
        Launch launch = greet();
        launch.path = path;
        launch.env.clear();
        launch.fds[1] = out;
        launch.trace = [](const Syscall &) { return Fault{}; };
        return run(launch).calls;
    };
    auto numbers = [](const std::vector<Syscall> &calls) {
        std::vector<long> nrs;
        for (const auto &call : calls) nrs.push_back(call.nr);
        return nrs;
    };
    Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "on /dev/full" : "on a file");
        const int out = fails ? static_cast<int>(full) : kCapture;
        const auto greet_calls = calls_of(GREET_PATH, out);
        auto expected = numbers(calls_of(BARE_PATH, out));
        ASSERT_FALSE(expected.empty());
        if (fails) expected.insert(expected.end() - 1, {SYS_rt_sigaction, SYS_write});
        EXPECT_EQ(numbers(greet_calls), expected);
        if (fails) {
            const Syscall &ignore = greet_calls.at(greet_calls.size() - 3);
            EXPECT_EQ(ignore.args[0], static_cast<std::uint64_t>(SIGPIPE));
            EXPECT_TRUE(is_write_to(greet_calls.at(greet_calls.size() - 2), 2));
        }
    }
}

// static-pie: runs map the image at different addresses. Where randomisation
// has as few as 8 bits (i386), 5 runs at one address happen by chance once in
// 2^32; runs stop at the first that differs.
TEST(GreetExecutable, LoadsAtADifferentAddressEachRun) {
    // A build choice, not something this machine lacks: skipped even where everything must run.
    if (!GREET_STATIC_PIE) GTEST_SKIP() << "built as a fixed-address static executable";
    std::ifstream aslr("/proc/sys/kernel/randomize_va_space");
    int level = 0;
    if (aslr >> level && level == 0) SKIP_LACKING("address-space randomisation is off");
    auto address = [] {
        Launch launch = greet();
        launch.trace = [](const Syscall &) { return Fault{}; };
        const Outcome r = run(launch);
        EXPECT_EQ(r.out, kLine);
        return r.load_address;
    };
    constexpr int kRuns = 5;
    const std::uint64_t first = address();
    EXPECT_NE(first, 0U);
    std::set<std::uint64_t> seen{first};
    for (int i = 1; i < kRuns && seen.size() == 1; ++i) seen.insert(address());
    EXPECT_EQ(seen.count(0), 0U);
    EXPECT_GT(seen.size(), 1U) << std::hex << kRuns << " runs, all at 0x" << first;
}

}  // namespace
