@ Adds 1 to the word at r0, r1 times, with LDREX/STREX.
    .syntax unified
    .arm
    .global _start
_start:
1:  ldrex r2, [r0]
    add r2, r2, #1
    strex r3, r2, [r0]
    cmp r3, #0
    bne 1b
    subs r1, r1, #1
    bne 1b
    mov r7, #1
    svc #0
