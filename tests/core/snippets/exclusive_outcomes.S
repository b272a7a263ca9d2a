@ Store-exclusive outcomes on the words at r0, one status register each:
@ r4 to r6 and r8 to r11 (0 stored, 1 refused).
    .syntax unified
    .arm
    .global _start
_start:
    ldrex r1, [r0]                @ reservation held, memory unchanged: stored
    add r1, r1, #1
    strex r4, r1, [r0]
    strex r5, r1, [r0]            @ the store used the reservation up: refused
    ldrex r1, [r0]                @ memory changed since the load: refused
    mov r2, #0x55
    str r2, [r0]
    strex r6, r1, [r0]
    ldrex r1, [r0]                @ reservation cleared: refused
    clrex
    strex r8, r1, [r0]
    add r3, r0, #5                @ one byte
    ldrexb r1, [r3]
    add r1, r1, #1
    strexb r9, r1, [r3]
    add r3, r0, #10               @ one halfword
    ldrexh r1, [r3]
    add r1, r1, #1
    strexh r10, r1, [r3]
    add r12, r0, #16              @ one doubleword, a carry into neither half
    ldrexd r2, r3, [r12]
    adds r2, r2, #1
    adc r3, r3, #1
    strexd r11, r2, r3, [r12]
    mov r7, #1
    svc #0
