// The smallest guest program: one line on standard output, then exit code 3
// so that a test can tell the guest's own exit code from a default 0.
#include <stdio.h>

int main(void) {
    puts("hello from the guest");
    return 3;
}
