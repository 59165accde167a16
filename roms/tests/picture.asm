; picture: one still picture with every kind of object, for the end-to-end
; picture test, which draws the same picture on its own and compares it with
; the window pixel for pixel. Frame-buffer lines and columns are given in the
; comments; tests/e2e/test_picture.sh holds the same numbers.
;
; The registers are written once from the table below, the colour register
; last: the whole frame is drawn at the vertical blank from the registers as
; they stand, so the first frame showing the blue background is complete.
        include "bios.inc"

        org cart_entry
        jmp main                    ; 0x400: entry
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

main:   mov r3,#table & 0xff
        mov r2,#(table_end - table) / 2
next:   mov a,r3                    ; register address
        movp a,@a
        mov r0,a
        inc r3
        mov a,r3                    ; its value
        movp a,@a
        movx @r0,a
        inc r3
        djnz r2,next
hold:   call bios_wait_vbl
        jmp hold

hidden  equ 0xf8                    ; a character line past 213 is not drawn

; Pairs of (VDC register, value), in this page for MOVP.
table:
        ; characters 2-11 and quads 1-3 out of sight
        db vdc_chars + 8, hidden
        db vdc_chars + 12, hidden
        db vdc_chars + 16, hidden
        db vdc_chars + 20, hidden
        db vdc_chars + 24, hidden
        db vdc_chars + 28, hidden
        db vdc_chars + 32, hidden
        db vdc_chars + 36, hidden
        db vdc_chars + 40, hidden
        db vdc_chars + 44, hidden
        db vdc_quads + 16, hidden
        db vdc_quads + 32, hidden
        db vdc_quads + 48, hidden

        ; character 0: a tree (glyph 55) at line 120, column 104, colour 2;
        ; 124 + 120 / 2 + 256 = 440 = 8 * 55
        db vdc_chars + 0, 120
        db vdc_chars + 1, 60
        db vdc_chars + 2, 124
        db vdc_chars + 3, 1 | (2 << 1)
        ; character 1: digit 7 (glyph 7) at line 120, column 124, colour 7;
        ; 252 + 60 + 256 = 568, past 511: 568 - 512 = 56 = 8 * 7
        db vdc_chars + 4, 120
        db vdc_chars + 5, 70
        db vdc_chars + 6, 252
        db vdc_chars + 7, 1 | (7 << 1)

        ; quad 0 at line 180, x = 30: columns 44, 76, 108, 140 show
        ; $ ? + = (glyphs 11, 13, 16, 43) in colours 3, 4, 5, 6
        db vdc_quads + 0, 180
        db vdc_quads + 1, 30
        db vdc_quads + 2, 254       ; 254 + 90 + 256 - 512 = 88
        db vdc_quads + 3, 1 | (3 << 1)
        db vdc_quads + 6, 14        ; 14 + 90 = 104
        db vdc_quads + 7, 4 << 1
        db vdc_quads + 10, 38       ; 38 + 90 = 128
        db vdc_quads + 11, 5 << 1
        db vdc_quads + 14, 254      ; 254 + 90 = 344
        db vdc_quads + 15, 6 << 1

        ; sprite 0: lines 60-75, columns 184-199, colour 1; a triangle with
        ; its upright edge on the left (bit 0 is the leftmost pixel)
        db vdc_sprites + 0, 60
        db vdc_sprites + 1, 100
        db vdc_sprites + 2, 1 << 3
        db vdc_shapes + 0, 0x01
        db vdc_shapes + 1, 0x03
        db vdc_shapes + 2, 0x07
        db vdc_shapes + 3, 0x0f
        db vdc_shapes + 4, 0x1f
        db vdc_shapes + 5, 0x3f
        db vdc_shapes + 6, 0x7f
        db vdc_shapes + 7, 0xff
        ; sprite 1: double size, lines 150-181, columns 224-255, colour 4;
        ; the left half of the top rows, the right half of the bottom rows
        db vdc_sprites + 4, 150
        db vdc_sprites + 5, 120
        db vdc_sprites + 6, 0x04 | (4 << 3)
        db vdc_shapes + 8, 0x0f
        db vdc_shapes + 9, 0x0f
        db vdc_shapes + 10, 0x0f
        db vdc_shapes + 11, 0x0f
        db vdc_shapes + 12, 0xf0
        db vdc_shapes + 13, 0xf0
        db vdc_shapes + 14, 0xf0
        db vdc_shapes + 15, 0xf0

        ; grid: segments of column 0 in rows 0 and 3, of column 4 in row 5,
        ; the whole ninth row; bars of column 0 row 1, column 5 row 2 and
        ; column 9 row 7
        db vdc_hgrid + 0, 0x09
        db vdc_hgrid + 4, 0x20
        db vdc_hgrid9, 0x01
        db vdc_vgrid + 0, 0x02
        db vdc_vgrid + 5, 0x04
        db vdc_vgrid + 9, 0x80
        db vdc_control, vdc_grid_on

        ; last: background 1 (blue), bright grid colour 2 (palette 10)
        db vdc_colors, 0x40 | (1 << 3) | 2
table_end:
