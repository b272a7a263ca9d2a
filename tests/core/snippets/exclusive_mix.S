@ r1 times: adds 1 to the word at r0, the byte at r0+5 and the halfword at
@ r0+10, and 0x0000000100000001 to the doubleword at r0+16, each through
@ its own exclusive load and store.
    .syntax unified
    .arm
    .global _start
_start:
    add r4, r0, #5
    add r5, r0, #10
    add r6, r0, #16
1:  ldrex r2, [r0]
    add r2, r2, #1
    strex r3, r2, [r0]
    cmp r3, #0
    bne 1b
2:  ldrexb r2, [r4]
    add r2, r2, #1
    strexb r3, r2, [r4]
    cmp r3, #0
    bne 2b
3:  ldrexh r2, [r5]
    add r2, r2, #1
    strexh r3, r2, [r5]
    cmp r3, #0
    bne 3b
4:  ldrexd r8, r9, [r6]
    adds r8, r8, #1
    adc r9, r9, #1
    strexd r3, r8, r9, [r6]
    cmp r3, #0
    bne 4b
    subs r1, r1, #1
    bne 1b
    mov r7, #1
    svc #0
