    .syntax unified
    .thumb
    .global _start
    .thumb_func
_start:
    svc #1
