@ CP15 thread-ID registers and the c7 no-ops.
    .syntax unified
    .arm
    .global _start
_start:
    mrc p15, 0, r2, c13, c0, 3    @ TPIDRURO, set by the host
    mcr p15, 0, r1, c13, c0, 2    @ TPIDRURW := r1
    mrc p15, 0, r3, c13, c0, 2
    mcr p15, 0, r0, c7, c10, 5    @ data memory barrier (old form)
    mcr p15, 0, r0, c7, c5, 4     @ instruction barrier (old form)
    mcr p15, 0, r0, c7, c11, 1    @ clean data cache line
    mov r7, #1
    svc #0
