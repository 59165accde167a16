; debugger: a small two-bank cartridge for the debugger's tests. The BIOS
; leaves port 1 at 0xa7, which selects bank 1, so the program runs there:
; main clears the score in internal RAM; then, in a loop, calls outer,
; which starts the timer and calls inner, and the timer interrupt comes
; while inner waits; then counts r5 up to 5 and adds one to the score. Both banks have the same entry
; and interrupt slots, and a routine of their own at 0x600.
        include "bios.inc"

score   equ 0x3f                    ; internal RAM: the score main keeps

        bank 0
        org cart_entry
        jmp zero_main
        retr                        ; 0x402: external interrupt
        nop
        jmp zero_timer              ; 0x404: timer interrupt
zero_main:
        jmp zero_main
zero_timer:
        stop tcnt
        retr

        org 0x600
zero_draw:
        mov a,#0x00
        ret

        bank 1
        org cart_entry
        jmp main
        retr                        ; 0x402: external interrupt
        nop
        jmp timer_irq               ; 0x404: timer interrupt

main:   mov r0,#score
        mov @r0,#0
loop:   call outer                  ; nested calls, the interrupt inside
after_outer:
        mov r5,#0
count:  inc r5
        mov a,r5
        xrl a,#5
        jnz count
        call bump
        jmp loop

outer:  mov a,#0xff                 ; the timer overflows 32 cycles after STRT T
        mov t,a
        strt t
        en tcnti
        call inner
after_inner:
        dis tcnti
        ret

inner:  mov r2,#20                  ; 40 cycles: the interrupt comes in here
wait:   djnz r2,wait
        ret

bump:   mov r0,#score
        inc @r0
        ret

timer_irq:
        stop tcnt
        sel rb1
        inc r7                      ; r7 of bank 1: interrupts taken
        retr

        org 0x600
one_draw:
        mov a,#0x01
        ret
