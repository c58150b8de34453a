#!/usr/bin/env bash
# The executable's hardening, read off the file itself:
#   hardening.sh EXECUTABLE
source "$(dirname "$0")/common.sh"

# The symbols of the function named by the pattern and of the pieces split off it.
function_pieces() {
    readelf --syms --wide "$1" | awk -v name="^$2(\\..*)?\$" '$4 == "FUNC" && $NF ~ name { print $NF }' | sort -u
}

disassemble() {
    local exe=$1 symbol
    shift
    for symbol in "$@"; do
        ${OBJDUMP:-objdump} --disassemble="$symbol" --no-show-raw-insn "$exe"
    done
}

hardening() {
    local exe=$1 header segments notes code machine
    header=$(readelf --file-header "$exe")
    segments=$(readelf --program-headers --wide "$exe")
    notes=$(readelf --notes "$exe")
    machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    ! grep -q INTERP <<<"$segments" || fail "has a program interpreter: it is not static"
    local relro="RELRO segment"
    if ! grep -q GNU_RELRO <<<"$segments"; then
        # MIPS's GOT stays writable, so the linker makes a RELRO segment only
        # for what else is read-only after relocation.
        [[ $machine == *MIPS* ]] || fail "no RELRO segment"
        ! readelf --section-headers --wide "$exe" |
            grep -Eq '\.(preinit_array|init_array|fini_array|data\.rel\.ro)' ||
            fail "no RELRO segment"
        relro="nothing for RELRO (MIPS's GOT stays writable)"
    fi
    grep -Eq 'GNU_STACK +(0x0+ +){5}RW ' <<<"$segments" || fail "stack is executable or unmarked"
    # The C library brings its own canary checks, so look at greet's own code:
    # the function that holds the report's buffer, which is report() where it
    # stands alone and main where it was inlined, with any piece the compiler
    # split off either (.cold, .part.N, .constprop.N).
    code=$(disassemble "$exe" main)
    local holder guarded
    holder=$(function_pieces "$exe" '_ZN12_GLOBAL__N_16reportE[^.]*')
    [ -n "$holder" ] || holder=$(function_pieces "$exe" main)
    guarded=$(disassemble "$exe" $holder)
    grep -Eq '(call|bl|bal|brasl|jalr?)[[:space:]].*<__stack_chk_fail>' <<<"$guarded" ||
        fail "$holder has no stack protector"
    case $machine in
        *X86-64*)
            grep -q endbr64 <<<"$code" || fail "main has no branch-target marks (-fcf-protection)"
            marks="endbr64 branch targets"
            ! grep -q 'x86 feature' <<<"$notes" || marks="$marks, IBT/SHSTK property note" ;;
        *80386*)
            grep -q endbr32 <<<"$code" || fail "main has no branch-target marks (-fcf-protection)"
            grep -q '%gs:0x14' <<<"$code" || fail "main takes no canary from the thread's block"
            marks="endbr32 branch targets"
            ! grep -q 'x86 feature' <<<"$notes" || marks="$marks, IBT/SHSTK property note" ;;
        *AArch64*)
            grep -q paciasp <<<"$code" || fail "main signs no return address (-mbranch-protection)"
            grep -Eq 'autiasp|retaa' <<<"$code" || fail "main authenticates no return address"
            marks="pointer authentication, BTI landing pads"
            ! grep -q 'AArch64 feature' <<<"$notes" || marks="$marks, BTI/PAC property note" ;;
        *MIPS*)
            marks="no branch protection (MIPS has none)" ;;
        ARM)
            # GCC 12 has branch protection on 32-bit Arm for M-profile cores only.
            marks="no branch protection (none for A-profile 32-bit Arm)" ;;
        *PowerPC64*)
            # The canary sits where musl's thread block keeps it, below the thread pointer.
            grep -Eq 'ld +r[0-9]+,-28688\(r13\)' <<<"$guarded" || fail "$holder reads no canary off the thread pointer"
            marks="canary off the thread pointer, no branch protection (none before POWER10)" ;;
        *S/390*)
            grep -Eq 'ear[[:space:]]+%r[0-9]+,%a0' <<<"$guarded" &&
                grep -Eq 'clc[[:space:]]+[0-9]+\(8,%r15\),40\(%r[0-9]+\)' <<<"$guarded" ||
                fail "$holder checks no canary off the thread pointer"
            marks="canary off the thread pointer, no branch protection (the architecture has none)" ;;
        RISC-V)
            # The canary is the global __stack_chk_guard, which musl seeds from
            # AT_RANDOM, read where it lies or, in a static-pie, through the GOT
            # slot that start-up relocates to it.
            local guard slots
            guard=$(readelf --syms --wide "$exe" | awk '$NF == "__stack_chk_guard" { sub(/^0+/, "", $2); print $2; exit }')
            slots=$(readelf --relocs --wide "$exe" |
                awk -v guard="$guard" '$3 == "R_RISCV_RELATIVE" && $4 == guard { sub(/^0+/, "", $1); print $1 }')
            [ -n "$guard" ] &&
                grep -Eq "ld[[:space:]].* # ($(tr '\n' '|' <<<"$slots")$guard) <" <<<"$guarded" ||
                fail "$holder reads no canary from __stack_chk_guard"
            # GCC 14 knows neither Zicfilp landing pads nor the Zicfiss shadow stack.
            marks="canary from __stack_chk_guard, no branch protection (none in GCC 14 for RISC-V)" ;;
        *) fail "no hardening checks for $machine" ;;
    esac
    local type
    type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$header")
    echo "static ($type), $relro, non-executable stack, stack protector, $marks"
    # What a static link drops: the property note needs every object, libc.a's too, to carry it.
    case $machine in *X86-64* | *AArch64*)
        grep -Eq 'x86 feature|AArch64 feature' <<<"$notes" ||
            echo "dropped by the static link: the CPU feature property note (the C library's objects lack it)" ;;
    esac
}

hardening "$1"
