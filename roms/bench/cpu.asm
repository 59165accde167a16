; CPU benchmark cartridge (2 KB): tight loops and nothing on screen.
;
; Characters and quads are moved below the picture, where they are never
; drawn; sprites keep the y of 0 the BIOS leaves them, so they are not drawn
; either, and the grid stays off. Interrupts stay disabled. What is left is
; the interpreter: a mix of the instructions programs spend their time in
; (register and internal RAM arithmetic, counted loops, calls, conditional
; jumps, table reads from program memory and external RAM traffic).

            org 0x400
            jmp start       ; cartridge entry
            retr            ; external interrupt: never enabled
            nop
            retr            ; timer/counter interrupt: never enabled
            nop

start:      dis i
            dis tcnti
            ; VDC alone on the bus: hide the characters and the quads
            orl p1,#0x10
            anl p1,#0xB7
            mov r0,#0x10
            mov r2,#12
hidechar:   mov a,#0xF8
            movx @r0,a
            mov a,r0
            add a,#4
            mov r0,a
            djnz r2,hidechar
            mov r0,#0x40
            mov r2,#4
hidequad:   mov a,#0xF8
            movx @r0,a
            mov a,r0
            add a,#16
            mov r0,a
            djnz r2,hidequad
            ; external RAM alone from here on
            orl p1,#0x08
            anl p1,#0xAF

outer:      ; 1. register arithmetic in a counted loop
            mov r2,#200
regs:       mov a,r3
            add a,r4
            mov r3,a
            xch a,r4
            addc a,#0x11
            mov r4,a
            djnz r2,regs

            ; 2. internal RAM through @R0: a running sum over 0x20..0x3F
            mov r0,#0x20
            mov r2,#32
iram:       mov a,@r0
            add a,r3
            rlc a
            mov @r0,a
            xrl a,r5
            mov r5,a
            inc r0
            djnz r2,iram

            ; 3. calls and conditional jumps
            mov r2,#64
calls:      call leaf
            jnz nonzero
            inc r6
nonzero:    jb0 odd
            cpl a
odd:        djnz r2,calls

            ; 4. table reads from program memory
            mov r2,#64
            mov r7,#0
table:      mov a,r7
            call lookup
            add a,r5
            mov r5,a
            inc r7
            djnz r2,table

            ; 5. external RAM: read, change, write back
            mov r1,#0
            mov r2,#64
xram:       movx a,@r1
            add a,r2
            movx @r1,a
            inc r1
            djnz r2,xram

            jmp outer

leaf:       mov a,r6
            add a,r2
            anl a,#0x0F
            ret

; A of 0..63 -> a byte of the table; MOVP reads the page it runs in.
            org 0x700
lookup:     anl a,#0x1F
            add a,#lut & 0xFF
            movp a,@a
            ret
lut:        db 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77
            db 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF
            db 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78
            db 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0
