#!/usr/bin/env bash
# The executable's hardening, read off the file itself:
#   hardening.sh EXECUTABLE
# LINK_FLAGS, the flags that the architecture's row adds to a link against
# musl (its link flags column when unset; empty for a glibc build), says
# whether a RELRO segment is to be there.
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

# Every mark of the list is in the code: each word a text objdump writes,
# "a/b" either of two.
has_marks() {
    local code=$1 mark alternative alternatives found
    for mark in $2; do
        found=
        IFS=/ read -ra alternatives <<<"$mark"
        for alternative in "${alternatives[@]}"; do
            ! grep -qF -- "$alternative" <<<"$code" || found=1
        done
        [ -n "$found" ] || return 1
    done
}

# LoongArch's objdump gives no target for a pc-relative address: the address
# each 64-bit load reads whose base a pcaddi (pc + imm * 4) or a pcalau12i
# (pc's 4 KiB page + imm * 4096) set before it, in hexadecimal.
loongarch_loads() {
    local addr op dest src imm
    local -A base=()
    while read -r addr op dest src imm; do
        [[ $addr =~ ^[0-9a-f]+:$ ]] || continue
        addr=$((16#${addr%:}))
        dest=${dest%,} src=${src%,}
        case $op in
            pcaddi) base[$dest]=$((addr + src * 4)) ;;
            pcalau12i) base[$dest]=$(((addr & ~0xfff) + src * 4096)) ;;
            ld.d) [ -z "${base[$src]:-}" ] || printf '%x\n' $((base[$src] + imm)) ;;
        esac
    done
}

hardening() {
    local exe=$1 header segments notes code arch
    header=$(readelf --file-header "$exe")
    segments=$(readelf --program-headers --wide "$exe")
    notes=$(readelf --notes "$exe")
    arch=$(arch_of_elf "$exe" 2>&1) || fail "$arch"
    ! grep -q INTERP <<<"$segments" || fail "has a program interpreter: it is not static"
    local relro="RELRO segment"
    local flags
    flags=${LINK_FLAGS-$(arch_field "$arch" "link flags")}
    if [[ " $flags " == *" -z norelro "* ]]; then
        # The architecture's row links without one: musl's static start-up
        # would never apply it, and its padding to the page would be most of
        # the file (docs/hardening.md).
        ! grep -q GNU_RELRO <<<"$segments" || fail "a RELRO segment, though the link asks for none"
        relro="no RELRO segment (-z norelro, which musl's start-up would not apply)"
    elif ! grep -q GNU_RELRO <<<"$segments"; then
        # MIPS's GOT stays writable, so the linker makes a RELRO segment only
        # for what else is read-only after relocation.
        [ "$(arch_field "$arch" elf-machine)" = 8 ] || fail "no RELRO segment"  # EM_MIPS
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
    # What the row's hardening flags leave in the code: branch-protection marks
    # in main, the canary's read off the thread's block in its holder.
    local branch canary marks
    branch=$(arch_field "$arch" branch-marks)
    canary=$(arch_field "$arch" canary-marks)
    has_marks "$code" "$branch" ||
        fail "main lacks the branch protection marks of $arch ($branch): $(arch_field "$arch" hardening)"
    marks="branch protection marks: ${branch:-none}"
    if [ "$canary" = __stack_chk_guard ]; then
        # The canary is that global, which musl seeds from AT_RANDOM, read
        # where it lies or, in a static-pie, through the GOT slot that
        # start-up relocates to it: one of the addresses the holder loads or
        # sets, which objdump gives after "#" (RISC-V) or loongarch_loads works out.
        local guard slots loads
        guard=$(readelf --syms --wide "$exe" | awk '$NF == "__stack_chk_guard" && !seen++ { sub(/^0+/, "", $2); print $2 }')
        slots=$(readelf --relocs --wide "$exe" |
            awk -v guard="$guard" '$3 ~ /_RELATIVE$/ && $4 == guard { sub(/^0+/, "", $1); print $1 }')
        loads=$(sed -En 's/^.*[[:space:]](ld|addi?)[[:space:]].* # 0*([0-9a-f]+) <.*$/\2/p' <<<"$guarded"; loongarch_loads <<<"$guarded")
        [ -n "$guard" ] && grep -qxF -e "$guard" ${slots:+$(printf -- '-e %s ' $slots)} <<<"$loads" ||
            fail "$holder reads no canary from __stack_chk_guard"
        marks="$marks, canary read from __stack_chk_guard"
    else
        has_marks "$guarded" "$canary" || fail "$holder reads no canary where $arch's thread block keeps it ($canary)"
        [ -z "$canary" ] || marks="$marks, canary read at $canary"
    fi
    local type
    type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$header")
    echo "$arch: static ($type), $relro, non-executable stack, stack protector, $marks"
    # A report, not a check: the property note needs every object, libc.a's
    # too, to carry it, and whether the C library's do is not greet's to fix.
    if [ -n "$branch" ] && ! grep -Eq 'x86 feature|AArch64 feature' <<<"$notes"; then
        echo "report: the static link dropped the CPU feature property note (the C library's objects lack it)"
    fi
}

hardening "$1"
