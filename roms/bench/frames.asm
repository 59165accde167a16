; Whole-frame benchmark cartridge (2 KB).
;
; Every frame shows the whole picture: the grid with all nine rows of
; segments and bars, all twelve characters, the four quads and the four
; sprites (one of them double size), all of them moving. The event counter
; splits the frame: its overflow half-way down the picture changes the
; background colour, so the picture is drawn in two bands plus the rest at
; the vertical blank. The vertical blank handler reads the collision register
; and moves everything. Between interrupts the CPU never waits: it mixes
; internal RAM and external RAM in a loop, so every frame runs a full frame's
; worth of instructions.

VDC_CTRL    equ 0xA0        ; control: bit 3 grid enable
VDC_COLL    equ 0xA2        ; collision register
VDC_COLOUR  equ 0xA3        ; grid colour, background colour, grid brightness
SPRITES     equ 0x00        ; 4 x (y, x, attributes, -)
CHARS       equ 0x10        ; 12 x (y, x, pointer, attributes)
QUADS       equ 0x40        ; 4 x 16
SHAPES      equ 0x80        ; 4 x 8 rows
HGRID       equ 0xC0        ; 9 columns of horizontal segments
NINTH_ROW   equ 0xD0
VGRID       equ 0xE0        ; 10 columns of vertical bars

TOP_COLOUR    equ 0x4A      ; bright grid colour 2 on background 1
BOTTOM_COLOUR equ 0x63      ; bright grid colour 3 on background 4
COUNT_PRESET  equ 126       ; 130 lines to the counter overflow: mid-picture

COLLISIONS  equ 0x30        ; internal RAM: last collision value read
FRAMES      equ 0x31        ; internal RAM: frames seen by the handler
WORK        equ 0x20        ; internal RAM 0x20..0x2F: the main loop's data

            org 0x400
            jmp start       ; cartridge entry
            jmp vblank      ; external interrupt: the vertical blank
            jmp split       ; timer/counter interrupt: the mid-frame split

start:      dis i
            dis tcnti
            call vdc_on

            ; sprite shapes, 32 rows from the table
            mov r0,#SHAPES
            mov r2,#32
            mov r3,#0
shapes:     mov a,r3
            call shape_row
            movx @r0,a
            inc r0
            inc r3
            djnz r2,shapes

            ; horizontal segments: alternate rows in every column, and the ninth row
            mov r0,#HGRID
            mov r2,#9
            mov a,#0x55
hgrid:      movx @r0,a
            cpl a
            inc r0
            djnz r2,hgrid
            mov r0,#NINTH_ROW
            mov a,#0x01
            movx @r0,a

            ; vertical bars
            mov r0,#VGRID
            mov r2,#10
            mov a,#0x33
vgrid:      movx @r0,a
            rl a
            inc r0
            djnz r2,vgrid

            ; characters: one per 16 lines, colours 0..7 in turn
            mov r0,#CHARS
            mov r2,#12
            mov r3,#24
            mov r4,#0
chars:      mov a,r3
            movx @r0,a      ; y
            add a,#16
            mov r3,a
            inc r0
            mov a,r4
            add a,#16
            movx @r0,a      ; x
            inc r0
            mov a,r4
            movx @r0,a      ; pointer
            inc r0
            mov a,r4
            rr a
            rr a
            movx @r0,a      ; attributes: colour from the pointer
            inc r0
            mov a,r4
            add a,#8
            mov r4,a
            djnz r2,chars

            ; quads: y of each, and the four pointers and attributes
            mov r0,#QUADS
            mov r2,#4
            mov r3,#36
quads:      mov a,r3
            movx @r0,a      ; y
            add a,#48
            mov r3,a
            mov r4,#4
            mov a,r0
            add a,#2
            mov r0,a
quadchar:   mov a,r0
            movx @r0,a      ; pointer: any glyph row
            inc r0
            mov a,r4
            rl a
            movx @r0,a      ; attributes: colour m
            inc r0
            inc r0
            inc r0
            djnz r4,quadchar
            mov a,r0
            add a,#-2
            mov r0,a
            djnz r2,quads

            ; sprite attributes: colour s, sprite 3 double size
            mov r0,#SPRITES + 2
            mov a,#0x00
            movx @r0,a
            mov r0,#SPRITES + 6
            mov a,#0x08
            movx @r0,a
            mov r0,#SPRITES + 10
            mov a,#0x10
            movx @r0,a
            mov r0,#SPRITES + 14
            mov a,#0x1C
            movx @r0,a

            mov r0,#VDC_COLOUR
            mov a,#TOP_COLOUR
            movx @r0,a
            mov r0,#VDC_COLL
            mov a,#0xFF     ; every class selected
            movx @r0,a
            mov r0,#VDC_CTRL
            mov a,#0x08     ; grid on, narrow bars
            movx @r0,a

            mov r0,#FRAMES
            mov @r0,#0
            mov a,#COUNT_PRESET
            mov t,a
            strt cnt
            en tcnti
            en i
            call ram_on

            ; the busy loop: a running mix of internal RAM and external RAM
main:       mov r0,#WORK
            mov r1,#0
            mov r2,#16
step:       mov a,@r0
            add a,r3
            rl a
            xrl a,#0x5A
            mov @r0,a
            mov r3,a
            movx a,@r1
            addc a,r3
            movx @r1,a
            inc r1
            inc r0
            call mix
            djnz r2,step
            jmp main

mix:        mov a,r4
            swap a
            add a,r3
            mov r4,a
            jnc mixed
            inc r5
mixed:      ret

; Port 1 for the VDC alone on the bus (bits 6 and 3 low, bit 4 high), or
; for the external RAM alone (bits 6 and 4 low, bit 3 high).
vdc_on:     orl p1,#0x10
            anl p1,#0xB7
            ret
ram_on:     orl p1,#0x08
            anl p1,#0xAF
            ret

; The handlers fill page 0x500: conditional jumps stay inside one page.
            org 0x500

; Vertical blank: the picture is complete, so the collision register holds
; the whole frame's contacts. Then everything moves for the next frame.
vblank:     sel rb1
            mov r7,a
            in a,p1
            mov r6,a
            call vdc_on
            mov r0,#VDC_COLL
            movx a,@r0
            mov r1,#COLLISIONS
            mov @r1,a
            mov r1,#FRAMES
            inc @r1
            mov a,@r1
            mov r5,a
            mov r0,#VDC_COLOUR
            mov a,#TOP_COLOUR
            movx @r0,a
            mov a,#COUNT_PRESET
            mov t,a

            ; sprite s: y = 40 + ((2f + 40s) & 0x7F), x = 8 + ((f + 40s) & 0x7F)
            mov r0,#SPRITES
            mov r2,#4
            mov r3,#0
vsprite:    mov a,r5
            add a,r5
            add a,r3
            anl a,#0x7F
            add a,#40
            movx @r0,a
            inc r0
            mov a,r5
            add a,r3
            anl a,#0x7F
            add a,#8
            movx @r0,a
            inc r0
            inc r0
            inc r0
            mov a,r3
            add a,#40
            mov r3,a
            djnz r2,vsprite

            ; character k: x = 16 + ((f + 12k) & 0x7F), pointer from f and k
            mov r0,#CHARS + 1
            mov r2,#12
            mov r3,#0
vchar:      mov a,r5
            add a,r3
            anl a,#0x7F
            add a,#16
            movx @r0,a
            inc r0
            add a,r3
            anl a,#0xF8
            movx @r0,a
            mov a,r0
            add a,#3
            mov r0,a
            mov a,r3
            add a,#12
            mov r3,a
            djnz r2,vchar

            ; quad q: x = 8 + ((3f + 64q) & 0xFF), so quads wrap round the line
            mov r0,#QUADS + 1
            mov r2,#4
            mov a,r5
            add a,r5
            add a,r5
            mov r3,a
vquad:      mov a,r3
            add a,#8
            movx @r0,a
            mov a,r0
            add a,#16
            mov r0,a
            mov a,r3
            add a,#64
            mov r3,a
            djnz r2,vquad

            mov a,r6
            outl p1,a
            mov a,r7
            retr

; Counter overflow half-way down: the lines below get other colours.
split:      sel rb1
            mov r7,a
            in a,p1
            mov r6,a
            call vdc_on
            mov r0,#VDC_COLOUR
            mov a,#BOTTOM_COLOUR
            movx @r0,a
            mov a,r6
            outl p1,a
            mov a,r7
            retr

; A of 0..31 -> row A of the four sprite shapes. MOVP reads the page it
; runs in, so the routine and its table share page 0x700.
            org 0x700
shape_row:  add a,#shape_table & 0xFF
            movp a,@a
            ret
shape_table:
            db 0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18   ; diamond
            db 0xFF, 0x81, 0xBD, 0xA5, 0xA5, 0xBD, 0x81, 0xFF   ; frame
            db 0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81   ; cross
            db 0x3C, 0x42, 0x99, 0xA5, 0xA5, 0x99, 0x42, 0x3C   ; ring
