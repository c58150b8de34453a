// greet: writes "Hello world 123" and a line feed to standard output, in one
// write, and exits.
//
// The line goes straight to file descriptor 1 rather than through stdio, whose
// buffered streams give up on EINTR and EAGAIN and hold output back until exit.
// Only the C library's headers: greet links no C++ run time library.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

namespace {

// The line as it goes out: no terminating zero is written.
constexpr char greeting[] = "Hello world 123\n";
constexpr size_t greeting_size = sizeof greeting - 1;

// Writes every byte, riding out partial writes and signals. A non-blocking
// descriptor that is full is waited on if `may_wait`, and otherwise fails with
// EAGAIN. Returns 0, or the errno of the failure.
int write_all(int fd, const char *bytes, size_t size, bool may_wait) {
    bool told_no_room = false;  // the last wait ended on an error or hang-up alone
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
            told_no_room = false;
        } else if (n == 0) {
            return EIO;  // no progress and no error: retrying could spin forever
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // poll reports an error or a hang-up at once, whatever it was asked,
            // for as long as the condition lasts (a socket's queued transmit
            // timestamps, say): waiting again would spin. A real failure shows
            // itself in the write that follows such a wait (EPIPE, ECONNRESET);
            // if that write still finds no room, nothing greet may wait on will
            // say when there is, so it gives up.
            if (!may_wait || told_no_room) return errno;
            pollfd out{.fd = fd, .events = POLLOUT, .revents = 0};
            const int ready = poll(&out, 1, -1);
            if (ready < 0 && errno != EINTR) return errno;
            told_no_room = ready > 0 && (out.revents & POLLOUT) == 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

void set_sigpipe(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigaction(SIGPIPE, &action, nullptr);
}

// A broken pipe ends the process by SIGPIPE, as a reader closing early expects,
// even when the parent left SIGPIPE ignored or blocked.
void die_of_sigpipe() {
    set_sigpipe(SIG_DFL);
    sigset_t only_sigpipe;
    sigemptyset(&only_sigpipe);
    sigaddset(&only_sigpipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &only_sigpipe, nullptr);  // delivers one left pending by the write
    raise(SIGPIPE);
    // Still here: something between greet and the signal (a tracer, a
    // debugger) swallowed it. The caller reports the broken pipe and exits 1.
}

// Appends `text` at `at` as far as `end` allows; returns where it stopped.
char *append(char *at, const char *end, const char *text) {
    while (at < end && *text != '\0') *at++ = *text++;
    return at;
}

// One line on standard error, in one write where it can be. The report never
// changes how greet ends: a broken pipe on standard error must not kill greet
// by SIGPIPE, which would tell the caller that standard output's reader had
// gone, and a full one is not waited for. If it fails, nothing is left to
// tell, and the exit status still says it. greet never sets a locale, so the
// text is the C locale's: no message catalogue is opened.
void report(int err) {
    char msg[128];
    char *const end = msg + sizeof msg - 1;  // room for the line feed
    char *at = append(append(msg, end, "greet: write error: "), end, strerror(err));
    *at++ = '\n';
    set_sigpipe(SIG_IGN);
    write_all(STDERR_FILENO, msg, static_cast<size_t>(at - msg), false);
}

}  // namespace

int main() {
    const int err = write_all(STDOUT_FILENO, greeting, greeting_size, true);
    if (err == 0) return 0;
    if (err == EPIPE) die_of_sigpipe();  // returns only if the signal was swallowed
    report(err);
    return 1;
}
