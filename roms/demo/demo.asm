; demo: a tour of the machine in one 4 KB cartridge, for the open BIOS.
;
; What it shows, and where to look in this file:
;
;   - the title "ZORVIC" in six characters and "DEMO" in a quad (vdc_table);
;   - a box drawn with the grid: two rows of horizontal segments and two
;     columns of vertical bars (vdc_table);
;   - sprite 0, a face that controller 1 moves inside the box (read_stick,
;     move_sprite); on the host the arrows are controller 1 by default;
;   - the fire button (right Shift on the host) plays a tone on the sound
;     generator while it is held (fire_sound);
;   - sprite 1, a diamond that stays put: while sprite 0 touches it, the
;     collision register reports it and the background turns red
;     (check_collision);
;   - "KEY:" in a second quad, followed by the glyph of the console key that
;     is down (scan_keys, and show_key in bank 0);
;   - two cartridge banks: the main program runs in bank 1, and the key
;     table with the code that turns a glyph number into a character
;     pointer lives in bank 0, reached through a gate at the same address
;     in both banks (far_show_key).
;
; Everything happens once a frame, right after the vertical blank starts.
; The VDC draws each line from its registers as they stand when the beam
; gets there; this program does not count lines with the timer to change
; registers mid-frame, so every line of a frame shows the registers the
; previous pass of the loop left. The collision register reports what the
; drawing of the frame found and is cleared when the next frame starts, so
; it is read first thing in the blank.
;
; Registers of bank 0, as the main loop in cartridge bank 1 uses them:
;   R0, R1  pointers for MOVX (the BIOS calls use them too)
;   R2, R3  counts and scratch
;   R4      sprite 0's x register
;   R5      sprite 0's y register
;   R6      controller 1 as last read (active low)
;   R7      the key that is down (row * 8 + column), or 0xff for none
        include "bios.inc"

; ---- Port 1 ----------------------------------------------------------------
; Bit 0 selects the cartridge bank of a 4 KB cartridge. The main program
; runs in bank 1, the one selected at reset, so every value it writes keeps
; bit 0 (and bit 1, which a 4 KB cartridge ignores) set.
p1_run          equ p1_bios                     ; 0xa7: VDC and RAM on the bus, keyboard off
p1_keys         equ p1_bios & ~p1_no_keyboard   ; 0xa3: the keyboard matrix answers port 2
; The controllers answer INS A,BUS only while the VDC and the external RAM
; are both off the bus; with the keyboard select on, port 2 bits 0-2 choose
; the controller (1 = controller 1).
p1_sticks       equ p1_keys | p1_no_vdc | p1_no_ram   ; 0xbb

; ---- Controller bits (active low: a clear bit means pressed) ------------------
; up = bit 0, right = bit 1, down = bit 2, left = bit 3, fire = bit 4.

; ---- Colours ---------------------------------------------------------------
; Colour register 0xa3: bits 0-2 grid colour, bits 3-5 background, bit 6 the
; bright grid (palette 8-15). Objects use palette 16 + their colour field.
grid_green      equ 2
bright          equ 0x40
bg_blue         equ 1 << 3
bg_red          equ 4 << 3
colours_calm    equ bright | bg_blue | grid_green
colours_hit     equ bright | bg_red | grid_green

; Character colour field, attributes bits 1-3.
chr_white       equ 7 << 1
chr_cyan        equ 6 << 1
chr_green       equ 2 << 1
; Sprite colour field, attributes bits 3-5.
spr_orange      equ 3 << 3
spr_white       equ 7 << 3

; ---- Glyphs of the built-in character set ------------------------------------
g_C     equ 35
g_D     equ 26
g_E     equ 18
g_I     equ 22
g_K     equ 31
g_M     equ 38
g_O     equ 23
g_R     equ 19
g_V     equ 36
g_Y     equ 44
g_Z     equ 33
g_colon equ 10
g_blank equ 12

; ---- Where things are --------------------------------------------------------
; Frame-buffer line y and the x register: a character's left edge is at
; column 2x - 16, a sprite's at 2(x - 8). The window shows lines 24-223 and
; columns 0-309.
title_y         equ 32
key_y           equ 52
key_x           equ 84          ; right after the "KEY:" quad (x 20, 36, 52, 68)
key_char        equ vdc_chars + 4 * 6   ; character 6 shows the key

; The box: horizontal segments on grid row 2 (lines 72-74) and row 8 (lines
; 216-218), vertical bars in columns 0 and 9 over rows 2-7 (lines 72-217).
; Inside it: columns 4-287, lines 75-215. Sprite 0 (16 x 16) stays inside.
x_min           equ 10          ; column 4
x_max           equ 143         ; columns 270-285
y_min           equ 76          ; y moves in steps of two, from an even start
y_max           equ 198         ; lines 198-213
start_x         equ 40
start_y         equ 136
fixed_x         equ 100         ; sprite 1: columns 184-199
fixed_y         equ 136

; ---- Bank gates ----------------------------------------------------------------
; Switching banks with port 1 takes effect at the very next fetch, which
; comes from the same address in the other bank. So each switch sits at a
; fixed address, and both banks hold the same bytes there; each bank runs
; only its own part of them.
gate_show_key   equ 0x406       ; 7 bytes: the far call of show_key
gate_restart    equ 0x40d       ; 4 bytes: from bank 0 back to the start in bank 1

; Character pointer that shows glyph g on line y: the VDC adds y / 2 to the
; pointer, and bit 0 of the attributes adds 256, all modulo 512.
;   pointer    = (8g - y/2) & 0xff
;   attributes = colour | ((8g - y/2) >> 8 & 1)
; (+ 512 keeps the operand of >> positive.)

; =============================================================================
; Bank 0: the key table and show_key.
; =============================================================================
        bank 0
        jmp gate_restart            ; 0x400: entry. The BIOS writes port 1 with the bank
                                    ; bits set before it jumps here, so this runs only if
                                    ; something jumps to 0x400 in bank 0: go to bank 1's main
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

        org gate_show_key           ; the same bytes as in bank 1
        anl p1,#~1 & 0xff           ; (bank 1 runs this)
        call show_key               ; bank 0 runs this...
        orl p1,#1                   ; ...and this, which switches back
        ret                         ; (bank 1 runs this)

        org gate_restart
        orl p1,#p1_bank_mask        ; bank 0 runs this
        jmp main                    ; bank 1 runs this

        org 0x500
; show_key: shows on character 6 the glyph of key A (row * 8 + column of
; the keyboard matrix), or a blank for A = 0xff.
;   needs:   port 1 selecting the VDC for writes
;   uses:    A, R0, R2, R3
show_key:
        inc a                       ; 0xff -> entry 0, key k -> entry k + 1
        add a,#key_glyphs & 0xff
        movp a,@a                   ; MOVP reads this page: the table is in it
        ; Turn glyph g into the pointer and attribute bit for line key_y:
        ; 8g - key_y / 2 as a 9-bit number.
        mov r3,a
        rl a
        rl a
        rl a
        anl a,#0xf8                 ; low byte of 8g (g < 64)
        add a,#(256 - key_y / 2) & 0xff
        mov r2,a                    ; pointer; carry set = no borrow
        mov a,r3
        swap a
        rr a
        anl a,#0x01                 ; bit 8 of 8g is bit 5 of g
        jc sk_nb                    ; (neither SWAP, RR nor ANL touch the carry)
        xrl a,#0x01                 ; the borrow flips bit 8
sk_nb:  orl a,#chr_white
        mov r0,#key_char + 3
        movx @r0,a                  ; attributes
        dec r0
        mov a,r2
        movx @r0,a                  ; pointer
        ret

; Glyph of each key of the matrix (row by row, eight columns each); entry 0
; is "no key". The two positions of row 1 that no key reaches show a
; question mark; Backspace shows the solid block, Enter the arrow.
key_glyphs:
        db g_blank
        db 0, 1, 2, 3, 4, 5, 6, 7                           ; row 0: 0-7
        db 8, 9, 13, 13, g_blank, 46, 14, 15                ; row 1: 8 9 (none) (none) space / L P
        db 16, 17, g_E, g_R, 20, 21, g_I, g_O               ; row 2: + W E R T U I O
        db 24, 25, g_D, 27, 28, 29, 30, g_K                 ; row 3: Q S D F G H J K
        db 32, g_Z, 34, g_C, g_V, 37, g_M, 39               ; row 4: A Z X C V B M .
        db 40, 41, g_colon, 43, g_Y, 45, 47, 54             ; row 5: - * : = Y N Backspace Enter

; =============================================================================
; Bank 1: the main program, selected at reset.
; =============================================================================
        bank 1
        jmp main                    ; 0x400: entry
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

        org gate_show_key
; far_show_key: show_key (bank 0) called from bank 1, same arguments.
far_show_key:
        anl p1,#~1 & 0xff           ; bank 0 from the next fetch on
        call show_key               ; (bank 0 runs this)
        orl p1,#1                   ; (bank 0 runs this: back to bank 1)
        ret                         ; bank 1 returns to the caller

        org gate_restart
        orl p1,#p1_bank_mask        ; (bank 0 runs this)
        jmp main                    ; bank 1 runs this

main:   mov a,#p1_run
        outl p1,a
        call init_vdc
        mov a,#0xff
        call far_show_key           ; no key yet
        mov r4,#start_x
        mov r5,#start_y
        mov r6,#0xff
        mov r7,#0xff

frame:  call bios_wait_vbl          ; uses A, R0
        call check_collision        ; first: the frame just drawn
        call place_sprite
        call read_stick
        call move_sprite
        call fire_sound
        call scan_keys
        call far_show_key
        jmp frame

; check_collision: background red while sprite 0 touches sprite 1, else
; blue. init_vdc selected sprite 0's class (0x01) in the collision
; register, so a read returns the classes found at sprite 0's pixels:
; bit 1 (0x02) is sprite 1.
check_collision:
        mov r0,#vdc_collision
        movx a,@r0
        mov r3,#colours_calm
        jb1 cc_hit
        jmp cc_set
cc_hit: mov r3,#colours_hit
cc_set: mov r0,#vdc_colors
        mov a,r3
        movx @r0,a
        ret

; place_sprite: sprite 0 at (R4, R5).
place_sprite:
        mov r0,#vdc_sprites
        mov a,r5
        movx @r0,a                  ; y
        inc r0
        mov a,r4
        movx @r0,a                  ; x
        ret

; read_stick: R6 = controller 1.
read_stick:
        mov a,#p1_sticks
        outl p1,a
        mov a,#1                    ; port 2 bits 0-2 = 1: controller 1
        outl p2,a
        ins a,bus
        mov r6,a
        mov a,#p1_run               ; the VDC back on the bus
        outl p1,a
        ret

; move_sprite: one step for each direction held, up to the box's edges.
; x moves one register unit (two pixels), y two lines.
move_sprite:
        mov a,r6
        jb0 ms_down                 ; bit 0 set: up not held
        mov a,r5
        xrl a,#y_min
        jz ms_down
        dec r5
        dec r5
ms_down:
        mov a,r6
        jb2 ms_left
        mov a,r5
        xrl a,#y_max
        jz ms_left
        inc r5
        inc r5
ms_left:
        mov a,r6
        jb3 ms_right
        mov a,r4
        xrl a,#x_min
        jz ms_right
        dec r4
ms_right:
        mov a,r6
        jb1 ms_done
        mov a,r4
        xrl a,#x_max
        jz ms_done
        inc r4
ms_done:
        ret

; fire_sound: while fire is held, the generator plays a square wave: the
; pattern 0xaaaaaa rotates (feedback on) at the slow rate, one bit every
; 21 samples of 20000 Hz, so the tone is about 476 Hz. Released: sound off.
fire_sound:
        mov a,r6
        jb4 fs_off                  ; bit 4 set: fire not held
        mov r0,#vdc_sound           ; 0xa7-0xa9, high byte first
        mov a,#0xaa
        movx @r0,a
        inc r0
        movx @r0,a
        inc r0
        movx @r0,a
        mov r0,#vdc_sound_ctl
        mov a,#0x80 | 0x40 | 0x0f   ; on, feedback, volume 15
        movx @r0,a
        ret
fs_off: mov r0,#vdc_sound_ctl
        clr a
        movx @r0,a
        ret

; scan_keys: A = R7 = the first key found down, scanning rows 0-5, as
; row * 8 + column; 0xff when none is down. With the keyboard selected,
; IN A,P2 returns bit 4 clear when a key of the row written to port 2
; bits 0-2 is down, and 7 - its column in bits 5-7.
scan_keys:
        mov a,#p1_keys
        outl p1,a
        mov r2,#0                   ; row
sc_row: mov a,r2
        outl p2,a
        in a,p2
        jb4 sc_next                 ; nothing down in this row
        swap a
        rr a
        anl a,#0x07                 ; bits 5-7: 7 - column
        xrl a,#0x07                 ; column
        mov r3,a
        mov a,r2
        rl a
        rl a
        rl a                        ; row * 8
        add a,r3
        jmp sc_done
sc_next:
        inc r2
        mov a,r2
        xrl a,#6
        jnz sc_row
        mov a,#0xff
sc_done:
        mov r7,a
        mov a,#p1_run               ; keyboard off again
        outl p1,a
        mov a,r7
        ret

; init_vdc: writes the blocks of vdc_table to the VDC. Each block is the
; first register, a count and that many bytes; a count of 0 ends the table.
        org 0x600
init_vdc:
        mov r3,#vdc_table & 0xff
iv_block:
        mov a,r3
        movp a,@a
        mov r1,a                    ; first register
        inc r3
        mov a,r3
        movp a,@a
        jz iv_done                  ; count 0: the end
        mov r2,a
        inc r3
iv_byte:
        mov a,r3
        movp a,@a
        movx @r1,a
        inc r1
        inc r3
        djnz r2,iv_byte
        jmp iv_block
iv_done:
        ret

; Every register the demo sets once. MOVP reads this page.
vdc_table:
        ; Sprites 0 and 1: y, x, attributes, unused. Sprite 0's place is
        ; rewritten every frame.
        db vdc_sprites, 8
        db start_y, start_x, spr_orange, 0
        db fixed_y, fixed_x, spr_white, 0

        ; Characters 0-5: ZORVIC. Each is y, x, pointer, attributes.
        db vdc_chars, 7 * 4
        db title_y, 20, (8 * g_Z - title_y / 2) & 0xff, chr_white | ((8 * g_Z - title_y / 2 + 512) >> 8 & 1)
        db title_y, 29, (8 * g_O - title_y / 2) & 0xff, chr_white | ((8 * g_O - title_y / 2 + 512) >> 8 & 1)
        db title_y, 38, (8 * g_R - title_y / 2) & 0xff, chr_white | ((8 * g_R - title_y / 2 + 512) >> 8 & 1)
        db title_y, 47, (8 * g_V - title_y / 2) & 0xff, chr_white | ((8 * g_V - title_y / 2 + 512) >> 8 & 1)
        db title_y, 56, (8 * g_I - title_y / 2) & 0xff, chr_white | ((8 * g_I - title_y / 2 + 512) >> 8 & 1)
        db title_y, 65, (8 * g_C - title_y / 2) & 0xff, chr_white | ((8 * g_C - title_y / 2 + 512) >> 8 & 1)
        ; Character 6: the key; show_key sets its pointer and attributes.
        db key_y, key_x, 0, 0

        ; Quad 0: DEMO, quad 1: KEY:. A quad's characters are 16 x units
        ; (32 pixels) apart; only the first one's y and x count.
        db vdc_quads, 2 * 16
        db title_y, 84, (8 * g_D - title_y / 2) & 0xff, chr_cyan | ((8 * g_D - title_y / 2 + 512) >> 8 & 1)
        db 0, 0, (8 * g_E - title_y / 2) & 0xff, chr_cyan | ((8 * g_E - title_y / 2 + 512) >> 8 & 1)
        db 0, 0, (8 * g_M - title_y / 2) & 0xff, chr_cyan | ((8 * g_M - title_y / 2 + 512) >> 8 & 1)
        db 0, 0, (8 * g_O - title_y / 2) & 0xff, chr_cyan | ((8 * g_O - title_y / 2 + 512) >> 8 & 1)
        db key_y, 20, (8 * g_K - key_y / 2) & 0xff, chr_green | ((8 * g_K - key_y / 2 + 512) >> 8 & 1)
        db 0, 0, (8 * g_E - key_y / 2) & 0xff, chr_green | ((8 * g_E - key_y / 2 + 512) >> 8 & 1)
        db 0, 0, (8 * g_Y - key_y / 2) & 0xff, chr_green | ((8 * g_Y - key_y / 2 + 512) >> 8 & 1)
        db 0, 0, (8 * g_colon - key_y / 2) & 0xff, chr_green | ((8 * g_colon - key_y / 2 + 512) >> 8 & 1)

        ; Shapes: row by row from the top, bit 0 the leftmost pixel.
        db vdc_shapes, 16
        db 0b00111100, 0b01111110, 0b11011011, 0b11111111  ; sprite 0: a face
        db 0b10111101, 0b11000011, 0b01111110, 0b00111100
        db 0b00011000, 0b00111100, 0b01111110, 0b11111111  ; sprite 1: a diamond
        db 0b11111111, 0b01111110, 0b00111100, 0b00011000

        ; The box. Horizontal segments: bit 2 of each of the nine columns is
        ; grid row 2; 0xd0 bit 0 is the ninth row, in all columns at once.
        db vdc_hgrid, 9
        db 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04
        db vdc_hgrid9, 1
        db 0x01
        ; Vertical bars in columns 0 and 9, rows 2-7 (bits 2-7).
        db vdc_vgrid, 10
        db 0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0xfc

        db vdc_colors, 1
        db colours_calm
        db vdc_collision, 1
        db 0x01                     ; test sprite 0's pixels
        db vdc_control, 1
        db vdc_grid_on              ; grid on, no latch, no sound interrupt
        db 0, 0                     ; the end
