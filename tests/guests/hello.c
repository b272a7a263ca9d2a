// The smallest guest program: one line on standard output, then exit code 3
// so that a test can tell the guest's own exit code from a default 0. With
// the game argument "sleep" it first sleeps 5 ms, one system call that
// takes longer than 2 ms.
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char **argv) {
    if (argc > 2 && strcmp(argv[2], "sleep") == 0) {
        const struct timespec five_ms = {0, 5000000};
        nanosleep(&five_ms, NULL);
    }
    puts("hello from the guest");
    return 3;
}
