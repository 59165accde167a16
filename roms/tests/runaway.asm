; runaway: waits for three vertical blanks, then jumps past the end of the
; cartridge, where nothing is: the CPU's runaway guard stops it there.
;
;   040c  sel mb1           the jump below lands in the upper memory bank
;   040d  jmp 0xc81         from 0x40d to 0xc81: the guard's report names 40d
        include "bios.inc"

        org cart_entry
        jmp main                    ; 0x400: entry
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

main:   mov r7,#3
wait:   call bios_wait_vbl
        djnz r7,wait
leave:  sel mb1                     ; 0x40c
        jmp 0xc81 & 0x7ff           ; 0x40d: with memory bank 1, to 0xc81
