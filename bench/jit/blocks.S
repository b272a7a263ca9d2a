@ 4096 small basic blocks in a row, each with integer, memory and VFP work
@ and a conditional instruction, ended by a branch to the next one; then an
@ SVC. r4 points at a data page.
    .syntax unified
    .arm
    .fpu vfpv3
    .global _start
_start:
    .rept 4096
    add r0, r0, #1
    eor r1, r1, r0
    ldr r2, [r4]
    str r1, [r4, #4]
    add r3, r3, r2, lsl #1
    vadd.f32 s0, s0, s1
    vmul.f32 s2, s2, s0
    cmp r0, r3
    addne r5, r5, #1
    b 1f
1:
    .endr
    svc #0
