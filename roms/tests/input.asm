; input: shows what the program reads from the keyboard matrix and the two
; controllers, as bit patterns in four sprites (bit 0 is a sprite's leftmost
; pixel, a set bit a white pixel on the black background):
;
;   sprite 0, rows 0-5: IN A,P2 with port 2 selecting matrix row 0-5, as
;                       read (bits 0-3 the row, bit 4 clear while a key is
;                       down, bits 5-7 seven minus its column)
;   sprite 1, all rows: controller 1 (INS A,BUS with port 2 = 1)
;   sprite 2, all rows: controller 2 (INS A,BUS with port 2 = 0)
;   sprite 3, all rows: how many times the program has started since power
;                       on; a CPU reset keeps the internal RAM that counts
;
; Everything is read and redrawn once a frame, right after the vertical
; blank starts.
        include "bios.inc"

boot_count      equ 0x30        ; internal RAM above the register banks
sprite_y        equ 60
sprite_colour   equ 7 << 3      ; white
; Port 1 for scanning: keyboard on, VDC and external RAM on the bus.
p1_scan         equ p1_bank_mask
; Port 1 for the controllers: VDC and RAM off the bus, so the bus input
; reads the controllers; keyboard select still on for port 2's choice.
p1_sticks       equ p1_bank_mask | p1_no_vdc | p1_no_ram

        org cart_entry
        jmp main                    ; 0x400: entry
        retr                        ; 0x402: external interrupt (unused)
        nop
        retr                        ; 0x404: timer interrupt (unused)
        nop

main:   mov r0,#boot_count
        inc @r0

        mov a,#p1_scan
        outl p1,a
        mov r1,#vdc_sprites         ; y, x, attributes, unused for each sprite
        mov r2,#sprites_end - sprites
        mov r3,#sprites & 0xff
        call rom_copy

frame:  call bios_wait_vbl          ; uses A, R0

        ; The matrix, rows 0-5 into sprite 0's shape rows 0-5.
        mov r1,#vdc_shapes
        mov r2,#0
scan:   mov a,r2
        outl p2,a
        in a,p2
        movx @r1,a
        inc r1
        inc r2
        mov a,r2
        xrl a,#6
        jnz scan

        ; The controllers.
        mov a,#p1_sticks
        outl p1,a
        mov a,#1
        outl p2,a
        ins a,bus
        mov r5,a                    ; controller 1
        clr a
        outl p2,a
        ins a,bus
        mov r6,a                    ; controller 2
        mov a,#p1_scan
        outl p1,a

        mov r1,#vdc_shapes + 8      ; sprites 1, 2 and 3, eight rows each
        mov r2,#8
        mov a,r5
        call bios_vdc_fill
        mov r2,#8
        mov a,r6
        call bios_vdc_fill
        mov r2,#8
        mov r0,#boot_count
        mov a,@r0
        call bios_vdc_fill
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

; Sprite s at frame-buffer column 2 x (x - 8) = 24 + 40s, line 60.
sprites:
        db sprite_y, 20, sprite_colour, 0
        db sprite_y, 40, sprite_colour, 0
        db sprite_y, 60, sprite_colour, 0
        db sprite_y, 80, sprite_colour, 0
sprites_end:
