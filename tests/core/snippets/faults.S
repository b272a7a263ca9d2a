@ One fault at each 16-byte slot; the test starts at the slot it wants.
    .syntax unified
    .arm
    .global _start
_start:
    .org 0x00
    bkpt #0x12
    .org 0x10
    .word 0xe7f000f0              @ permanently undefined
    .org 0x20
    ldr r0, [r1]                  @ r1 points at unmapped memory
    .org 0x30
    str r0, [r1]
    .org 0x40
    bx r1                         @ execute unmapped memory
    .org 0x50
    mrc p15, 0, r0, c1, c0, 0     @ SCTLR: refused
    .org 0x60
    mrc p14, 0, r0, c0, c0, 0     @ no such coprocessor
    .org 0x70
    svc #0x300000
    .org 0x80
    svc #0x10004f
    .org 0x90
    svc #0x900001
    .org 0xa0
    ldr r0, [r1]                  @ r1 points 2 bytes before an unmapped page
    .org 0xb0
    yield
    wfe
    sev
    pld [r0]
    mov r7, #1
    svc #0
    .org 0xd0
    mcr p15, 0, r0, c13, c0, 3    @ TPIDRURO is read-only for the guest
    .org 0xe0
    mov r7, #162                  @ nanosleep(r0)
    svc #0
    mov r7, #1
    svc #0
    .org 0xf0
    ldrex r0, [r1]                @ r1 points at unmapped memory
    .org 0x100
    mov r0, #5                    @ SDL_Delay(5), with a system-call number in r7
    mov r7, #162
    svc #0x10000c
    mov r7, #1
    svc #0
