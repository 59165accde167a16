; hello: the smallest complete cartridge. It writes HELLO in characters on a
; blue background and moves a sprite across the screen, one step a frame.
        include "bios.inc"

text_y  equ 80                      ; frame-buffer line of the text

; Character pointer that shows glyph g on line text_y: the VDC adds y / 2 to
; the pointer, so take it off here.
glyph_H equ 29
glyph_E equ 18
glyph_L equ 14
glyph_O equ 23
white   equ 7 << 1                  ; character colour field, bits 1-3

        org cart_entry
        jmp main                    ; 0x400: entry
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

main:   mov r0,#vdc_colors
        mov a,#1 << 3               ; background colour 1, no grid
        movx @r0,a

        mov r1,#vdc_chars           ; five characters
        mov r2,#text_end - text
        mov r3,#text & 0xff
        call rom_copy

        mov r1,#vdc_shapes          ; sprite 0's shape
        mov r2,#8
        mov r3,#shape & 0xff
        call rom_copy

        mov r0,#vdc_sprites         ; sprite 0: y, then attributes
        mov a,#120
        movx @r0,a
        mov r0,#vdc_sprites + 2
        mov a,#2 << 3               ; colour 2
        movx @r0,a

        mov r7,#8                   ; sprite x, 8..171 is on screen
frame:  call bios_wait_vbl
        mov r0,#vdc_sprites + 1
        mov a,r7
        movx @r0,a
        inc r7
        mov a,r7
        xrl a,#172
        jnz frame
        mov r7,#8
        jmp frame

; Copies R2 bytes from the table at offset R3 of this page to the VDC
; registers from @R1 on. Uses A, R1, R2, R3.
rom_copy:
        mov a,r3
        movp a,@a
        movx @r1,a
        inc r1
        inc r3
        djnz r2,rom_copy
        ret

; The tables stay in this page: MOVP reads the page it runs in.
text:   db text_y, 40, (8 * glyph_H - text_y / 2) & 0xff, white
        db text_y, 50, (8 * glyph_E - text_y / 2) & 0xff, white
        db text_y, 60, (8 * glyph_L - text_y / 2) & 0xff, white
        db text_y, 70, (8 * glyph_L - text_y / 2) & 0xff, white
        db text_y, 80, (8 * glyph_O - text_y / 2) & 0xff, white
text_end:

shape:  db 0b00011000, 0b00111100, 0b01111110, 0b11111111
        db 0b11111111, 0b01111110, 0b00111100, 0b00011000
