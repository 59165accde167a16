; midframe: a picture made while the frame is drawn. The event counter
; overflows at the end of every line, so each line is drawn as the program
; leaves the registers then; the program reads keyboard row 0 over and over
; and puts what it read into the background colour. Each line's colour is
; the key that was down when the line was drawn, so the picture follows the
; input within the frame.
        include "bios.inc"

        org cart_entry
        jmp main                    ; 0x400: entry
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

main:   mov a,#p1_bank_mask         ; keyboard on, VDC and external RAM on the bus
        outl p1,a
        clr a
        outl p2,a                   ; matrix row 0
        mov r0,#vdc_colors
        strt cnt
line:   in a,p2                     ; bit 4 clear while a key is down, bits 5-7 its column
        movx @r0,a                  ; bits 3-5: the background
        mov a,#0xff
        mov t,a                     ; the counter overflows at the next line end
        jmp line
