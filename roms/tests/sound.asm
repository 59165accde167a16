; sound: one known tone. A single set bit in the shift register, played at
; full volume at the slow rate with feedback, so the bit comes round again
; every 24 shifts: a 21-sample pulse every 24 x 21 = 504 samples, that is
; 1.05 ms of sound every 25.2 ms at 20000 Hz. The sound interrupt stays off
; and the program then idles, so every buffer holds the same tone.
        include "bios.inc"

sound_on        equ 0x80
sound_feedback  equ 0x40
volume_full     equ 0x0f

        org cart_entry
        jmp main                    ; 0x400: entry
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

        ; Port 1 is as the BIOS leaves it: the VDC takes bus writes.
main:   mov r0,#vdc_sound           ; 0xa7: pattern bits 23-16
        clr a
        movx @r0,a
        inc r0                      ; 0xa8: bits 15-8
        movx @r0,a
        inc r0                      ; 0xa9: bits 7-0, bit 0 plays first
        mov a,#0x01
        movx @r0,a
        inc r0                      ; 0xaa: on, feedback, slow rate, loudest
        mov a,#sound_on | sound_feedback | volume_full
        movx @r0,a
idle:   jmp idle
