// Counts the instructions a program runs from its exec to its exit on this
// machine's own processor, one single step at a time under ptrace: the count
// that bench/arches sets beside qemu's. Also prints how many auxiliary vector
// entries the kernel gave the program, which start-up reads one by one.
//
//   steps ARGV0 PROGRAM     prints "INSTRUCTIONS AUXV_ENTRIES"
//
// The program gets ARGV0 alone as its arguments, an empty environment and
// /dev/null for its output; steps fails unless it exits with status 0.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "steps: %s: %s\n", what, std::strerror(errno));
    return 2;
}

// The auxiliary vector's entries before AT_NULL, as the kernel wrote it:
// pairs of words of the program's own width, which the file's length and the
// terminating pair tell apart (a 32-bit program's pairs are 8 bytes).
long auxv_entries(pid_t pid, bool wide) {
    std::string path = "/proc/" + std::to_string(pid) + "/auxv";
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    unsigned char buffer[4096];
    size_t length = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    size_t pair = wide ? 16 : 8;
    return static_cast<long>(length / pair) - 1;
}

// ELFCLASS64 or not, read off the program's header.
bool is_wide(const char *program) {
    unsigned char header[5] = {};
    int fd = open(program, O_RDONLY);
    if (fd < 0) return true;
    ssize_t got = read(fd, header, sizeof header);
    close(fd);
    return got != sizeof header || header[4] == 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: steps ARGV0 PROGRAM\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) return fail("fork");
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(126);
        char *child_argv[] = {argv[1], nullptr};
        char *child_env[] = {nullptr};
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execve(argv[2], child_argv, child_env);
        _exit(127);
    }
    int status;
    // The first stop is the exec's SIGTRAP, before the program's first instruction.
    if (waitpid(pid, &status, 0) < 0) return fail("waitpid");
    if (!WIFSTOPPED(status)) {
        std::fprintf(stderr, "steps: %s did not start\n", argv[2]);
        return 2;
    }
    // A program for another processor may run all the same, through an
    // emulator that binfmt_misc names: the process is then the emulator's.
    char exe[4096], *program = realpath(argv[2], nullptr);
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = readlink(link.c_str(), exe, sizeof exe - 1);
    exe[length < 0 ? 0 : length] = '\0';
    bool own = program && std::strcmp(exe, program) == 0;
    std::free(program);
    if (!own) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::fprintf(stderr, "steps: %s runs as %s, not on this processor\n", argv[2], exe);
        return 2;
    }
    long entries = auxv_entries(pid, is_wide(argv[2]));
    // Each step runs one instruction; the last one, exit_group, ends the
    // process instead of stopping it.
    unsigned long count = 0;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, signal) < 0) return fail("PTRACE_SINGLESTEP");
        ++count;
        if (waitpid(pid, &status, 0) < 0) return fail("waitpid");
        if (!WIFSTOPPED(status)) break;
        signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "steps: %s did not exit with status 0\n", argv[2]);
        return 1;
    }
    std::printf("%lu %ld\n", count, entries);
    return 0;
}
