@ r0 clones alive at once: each waits on the go word, then counts itself
@ and exits; the parent releases them all with one wake and joins each
@ through its clear-child-tid word. A refused clone ends the spawning: its
@ result is stored and only the clones made before it are released and
@ joined.
@ In:  r0 number of clones, r5 data area: +0 go word (0), +4 counter (0),
@      +8 one clear-child-tid word per clone (64), +264 the result of a
@      refused clone.
    .syntax unified
    .arm
    .global _start
_start:
    mov r9, r0
    mov r10, #0
    add r11, r5, #8
spawn:
    cmp r10, r9
    beq release
    add r4, r11, r10, lsl #2
    movw r0, #0x0F00        @ VM FS FILES SIGHAND THREAD SYSVSEM
    movt r0, #0x0031        @ PARENT_SETTID CHILD_CLEARTID
    mov r1, #0              @ the child keeps this stack: it never uses it
    mov r2, r4
    mov r3, #0
    mov r7, #120            @ clone
    svc #0
    cmp r0, #0
    beq child
    blt refused
    add r10, r10, #1
    b spawn
refused:
    str r0, [r5, #264]
    mov r9, r10

release:
    mov r0, #1
    str r0, [r5]
    mov r0, r5
    mov r1, #1              @ FUTEX_WAKE
    mvn r2, #0x80000000     @ every waiter
    mov r7, #240
    svc #0
    mov r10, #0
join:
    cmp r10, r9
    beq done
    add r4, r11, r10, lsl #2
1:  ldr r2, [r4]
    cmp r2, #0
    beq 2f
    mov r0, r4
    mov r1, #0              @ FUTEX_WAIT
    mov r3, #0
    mov r7, #240
    svc #0
    b 1b
2:  add r10, r10, #1
    b join
done:
    mov r7, #1              @ exit
    svc #0

child:
1:  ldr r2, [r5]
    cmp r2, #0
    bne 2f
    mov r0, r5
    mov r1, #128            @ FUTEX_WAIT_PRIVATE
    mov r3, #0
    mov r7, #240
    svc #0
    b 1b
2:  add r6, r5, #4
3:  ldrex r0, [r6]
    add r0, r0, #1
    strex r1, r0, [r6]
    cmp r1, #0
    bne 3b
    mov r7, #1              @ exit
    svc #0
