// The first process of the test machine: mounts what the test suite needs,
// runs it, says how it ended and powers the machine off. The suite's own
// output and this last line reach the host on the serial console, whatever
// the architecture.
#include <cerrno>
#include <cstdio>

#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int main() {
    const struct {
        const char *type, *where, *options;
    } mounts[] = {{"proc", "/proc", nullptr},
                  {"devtmpfs", "/dev", nullptr},
                  {"devpts", "/dev/pts", "ptmxmode=0666"}};
    for (const auto &m : mounts) {
        mkdir(m.where, 0755);
        if (mount(m.type, m.where, m.type, 0, m.options) != 0) std::perror(m.where);
    }
    // The root is already in memory and writable; /tmp stays a folder of it,
    // since the programs under test may live below /tmp too.
    mkdir("/tmp", 01777);
    chmod("/tmp", 01777);
    std::printf("greet-vm: running %s\n", GREET_TESTS_PATH);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        char *const argv[] = {const_cast<char *>(GREET_TESTS_PATH),
                              const_cast<char *>("--gtest_color=no"), nullptr};
        char *const envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        execve(argv[0], argv, envp);
        std::perror("execve");
        _exit(127);
    }
    int status = 0;
    pid_t waited = -1;
    if (pid < 0)
        std::perror("fork");
    else
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    // The host passes the run only on the "exited with status 0" line.
    if (waited < 0)
        std::printf("greet-vm: tests did not run to an end\n");
    else if (WIFEXITED(status))
        std::printf("greet-vm: tests exited with status %d\n", WEXITSTATUS(status));
    else
        std::printf("greet-vm: tests ended with wait status %d\n", status);
    std::fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
