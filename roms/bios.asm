; The open BIOS: 1 KB at program addresses 0x000-0x3ff.
;
; Reset puts the machine in a known state and starts the cartridge at 0x400.
; The two interrupt entries pass straight on to the cartridge's handler
; slots, and three small subroutines sit at fixed addresses (bios.inc).
        include "bios.inc"

        org 0x000
        jmp reset                   ; reset entry

        org bios_wait_vbl
        jmp wait_vbl
        org bios_vdc_copy
        jmp vdc_copy
        nop                         ; 0x006, filler before the timer entry

        ; Timer/counter interrupt entry. Interrupts run with memory bank 0
        ; forced, so this JMP reaches the cartridge's slot in bank 0 space.
        org 7
        jmp cart_timer_irq

        ; External interrupt entry (the VDC at every vertical blank, the
        ; sound generator when its interrupt is enabled).
        org 9
        jmp cart_ext_irq

        org bios_vdc_fill
        jmp vdc_fill

; ---------------------------------------------------------------------------
; Reset. Also reached by a program that jumps to 0 after `sel mb0`, so
; everything the hardware reset sets is set again here: interrupts off,
; timer stopped, register bank 0, memory bank 0, the stack empty. Port 1 comes out of reset as 0xff, which keeps the last
; cartridge bank selected; every port-1 value written here keeps bits 0 and 1
; set so the bank never changes under the running code.
reset:  dis i
        dis tcnti
        stop tcnt
        sel rb0
        sel mb0
        jtf reset_tf                ; clears the timer flag either way
reset_tf:
        clr a
        mov psw,a                   ; C, AC, F0 clear, bank 0, stack empty
        clr f1
        ; VDC and external RAM both on the bus: one pass of writes clears the
        ; 256 VDC registers (sound off, grid off, no objects) and the 256
        ; bytes of external RAM together.
        mov a,#p1_bios
        outl p1,a
        clr a
        mov r1,#0
        mov r2,#0                   ; 0 = 256 registers
        call vdc_fill               ; leaves A, R1 and R2 at 0
        jmp cart_entry

; ---------------------------------------------------------------------------
; wait_vbl (call 0x002): returns at the start of the next vertical blank.
; If a blank is in progress it waits for it to end first, so two calls in a
; row are one frame apart.
;   needs:   port 1 selecting the VDC for reads (bits 3 and 6 clear), as the
;            BIOS leaves it
;   uses:    A, R0 (R0 = 0xa1 on return)
;   note:    reading the status register clears the sound interrupt latch
wait_vbl:
        mov r0,#vdc_status
wv_end: movx a,@r0                  ; still in a blank: wait for it to end
        jb3 wv_end
wv_start:
        movx a,@r0
        cpl a
        jb3 wv_start                ; bit 3 still clear: not yet
        ret

; ---------------------------------------------------------------------------
; vdc_copy (call 0x004): copies R2 bytes from internal RAM @R0 to the VDC
; registers from @R1 on (R2 = 0 copies 256; internal RAM addresses wrap
; within its 64 bytes).
;   needs:   port 1 selecting the VDC for writes (bit 3 clear)
;   uses:    A (the last byte), R0 and R1 (past the block), R2 (0)
vdc_copy:
        mov a,@r0
        movx @r1,a
        inc r0
        inc r1
        djnz r2,vdc_copy
        ret

; ---------------------------------------------------------------------------
; vdc_fill (call 0x00b): writes A to R2 VDC registers from @R1 on (R2 = 0
; fills 256).
;   needs:   port 1 selecting the VDC for writes (bit 3 clear)
;   uses:    R1 (past the block), R2 (0); A is kept
vdc_fill:
        movx @r1,a
        inc r1
        djnz r2,vdc_fill
        ret
