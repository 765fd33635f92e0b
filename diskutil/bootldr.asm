; Master boot loader written into every partition table sector.
;
; The BIOS loads it to 0000:7C00h. It moves itself to 0000:0600h, out of the
; way of the boot sector it loads, finds the one active entry of the partition
; table that came with it, reads that partition's first sector to 7C00h and
; jumps there with SI on the entry. The image is 253 bytes; the writer puts
; the partition entries at 1BEh and the 55h AAh signature at 1FEh.
;
;   00h  code            8Bh  "Invalid partition table"
;   A3h  "Error loading operation system"
;   C2h  "Missing operating system"      DBh  filler text to FCh
;
; Assemble: nasm -f bin -o bootldr.bin bootldr.asm

        bits 16
        org 0x600

LOAD_ADDR       equ 0x7C00
TABLE           equ 0x600 + 0x1BE       ; the entries, after the move
SIGNATURE       equ LOAD_ADDR + 0x1FE
ENTRY_BYTES     equ 16
ENTRIES         equ 4
ACTIVE          equ 0x80
READ_TRIES      equ 5

start:
        cli                             ; no interrupt while the stack moves
        xor ax, ax
        mov ss, ax
        mov sp, LOAD_ADDR
        mov si, sp                      ; the copy starts where the stack ends
        push ax
        pop es
        push ax
        pop ds
        sti
        cld
        mov di, 0x600
        mov cx, 256
        rep movsw
        jmp 0:scan                      ; continue in the copy

scan:
        mov si, TABLE
        mov bl, ENTRIES
.next:
        cmp byte [si], ACTIVE
        je found
        cmp byte [si], 0
        jne invalid
        add si, ENTRY_BYTES
        dec bl
        jnz .next
        int 0x18                        ; nothing to boot: the BIOS decides
        jmp hang

found:
        mov dx, [si]                    ; DL = 80h (the indicator is the drive), DH = head
        mov cx, [si + 2]                ; cylinder and sector as INT 13h packs them
        mov bp, si
.rest:
        add si, ENTRY_BYTES
        dec bl
        jz load
        cmp byte [si], 0
        je .rest
invalid:
        mov si, msg_invalid
print:
        lodsb
        test al, al
        jz hang
        mov bx, 0x0007
        mov ah, 0x0E
        int 0x10
        jmp print
hang:
        jmp hang                        ; restarted by hand

load:
        mov di, READ_TRIES
.try:
        mov bx, LOAD_ADDR
        mov ax, 0x0201
        push di
        int 0x13
        pop di
        jnc loaded
        xor ax, ax                      ; reset the drive before the next try
        int 0x13
        dec di
        jnz .try
        mov si, msg_error
        jmp print

loaded:
        mov si, msg_missing
        cmp word [SIGNATURE], 0xAA55
        jne print
        mov si, bp
        jmp 0:LOAD_ADDR

%if scan - start != 0x1D
%error "the copy must continue at 061Dh"
%endif
%if $ - $$ > 0x8B
%error "code runs into the texts"
%endif
        times 0x8B - ($ - $$) db 0

msg_invalid:    db "Invalid partition table", 0
msg_error:      db "Error loading operation system", 0
msg_missing:    db "Missing operating system", 0
filler:         db "Partitioned disk boot code - end.", 0

%if msg_error - $$ != 0xA3 || msg_missing - $$ != 0xC2 || filler - $$ != 0xDB || $ - $$ != 0xFD
%error "the texts are not where the image layout puts them"
%endif
