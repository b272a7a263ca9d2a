/* System-call round trips. */
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>
int main(void) {
    long sum = 0;
    /* syscall() enters the kernel each time, whatever getpid() might cache. */
    for (int i = 0; i < 2000000; ++i) sum += syscall(SYS_getpid);
    printf("%ld\n", sum);
    return 0;
}
