// The C++ run time's own cost: start-up, one write of the line, exit.
#include <unistd.h>

int main() {
    return write(STDOUT_FILENO, "Hello world 123\n", 16) == 16 ? 0 : 1;
}
