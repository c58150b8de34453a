// greet: writes "Hello world 123" and a line feed to standard output, in one
// write, and exits.
//
// The line goes straight to file descriptor 1 rather than through stdio, whose
// buffered streams give up on EINTR and EAGAIN and hold output back until exit.

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include <poll.h>
#include <unistd.h>

namespace {

// The line is laid out at compile time: the run itself does nothing but write.
template <std::size_t N>
consteval std::array<char, N> line_of(const char (&text)[N]) {
    std::array<char, N> line{};
    for (std::size_t i = 0; i + 1 < N; ++i) line[i] = text[i];
    line[N - 1] = '\n';  // in place of the terminating zero
    return line;
}

constexpr auto greeting = line_of("Hello world 123");

// Writes every byte, riding out partial writes, signals and a non-blocking
// descriptor that is full. Returns 0, or the errno of the failure.
int write_all(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n == 0) {
            return EIO;  // no progress and no error: retrying could spin forever
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd out{.fd = fd, .events = POLLOUT, .revents = 0};
            if (poll(&out, 1, -1) < 0 && errno != EINTR) return errno;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// A broken pipe ends the process by SIGPIPE, as a reader closing early expects,
// even when the parent left SIGPIPE ignored or blocked.
void die_of_sigpipe() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);  // delivers one left pending by the write
    raise(SIGPIPE);
}

// One line on standard error, in one write. If that fails too, nothing is left
// to tell, and the exit status still says it.
void report(int err) {
    constexpr std::string_view prefix = "greet: write error: ";
    const char *desc = strerrordesc_np(err);  // the C locale's text: no locale is loaded
    std::string_view what = desc != nullptr ? desc : "Unknown error";
    std::array<char, 128> msg{};
    what = what.substr(0, msg.size() - prefix.size() - 1);
    char *end =
        std::copy(what.begin(), what.end(), std::copy(prefix.begin(), prefix.end(), msg.data()));
    *end++ = '\n';
    [[maybe_unused]] const ssize_t ignored =
        write(STDERR_FILENO, msg.data(), static_cast<std::size_t>(end - msg.data()));
}

}  // namespace

int main() {
    const int err = write_all(STDOUT_FILENO, greeting);
    if (err == EPIPE) die_of_sigpipe();
    if (err != 0) {
        report(err);
        return 1;
    }
    return 0;
}
