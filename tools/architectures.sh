# The architecture table, cmake/architectures.txt, for shell scripts, read by
# column name through tools/table.sh. Source it.
#
#   arch_field DEBIAN COLUMN    one field of a row: arch_field arm64 rpm
#   arch_names                  every row's Debian name, in the table's order
#   arch_find COLUMN VALUE      the Debian name of the row whose COLUMN is VALUE
#   arch_qemu_user DEBIAN       the static user-mode emulator that runs its programs here
#   arch_of_elf FILE            the Debian name of the row whose elf machine, elf class
#                               and elf flags FILE's ELF header has

arch_table=${arch_table:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/architectures.txt}
source "$(dirname "${BASH_SOURCE[0]}")/table.sh"

arch_field() { table_field "$arch_table" "$1" "$2" "architecture $1"; }
arch_names() { table_query "$arch_table" debian; }
arch_find() {
    local names
    names=$(table_query "$arch_table" debian "$1" "$2") || [ $? = 1 ] || return
    [ -z "$names" ] || echo "${names%%$'\n'*}"
}
# qemu-user-static names it qemu-NAME-static; Debian 14's qemu-user, qemu-NAME.
arch_qemu_user() {
    local name
    name=$(arch_field "$1" qemu-user) || return
    command -v "qemu-$name-static" || command -v "qemu-$name" || echo "qemu-$name-static"
}

# The ELF header's fields read as numbers, in the file's own byte order, so
# that no tool's wording of them matters.
arch_of_elf() {
    local bytes class machine flags at arch mask value
    read -ra bytes < <(od -An -v -tu1 -N64 "$1" | tr -s ' \n' '  ')
    [ "${bytes[*]:0:4}" = "127 69 76 70" ] || { echo "$1 is no ELF file" >&2; return 1; }
    _arch_elf_number() {
        local n=0 i
        if [ "${bytes[5]}" = 2 ]; then
            for ((i = $1; i < $1 + $2; i++)); do n=$((n * 256 + bytes[i])); done
        else
            for ((i = $1 + $2 - 1; i >= $1; i--)); do n=$((n * 256 + bytes[i])); done
        fi
        echo $n
    }
    class=$((bytes[4] * 32))
    machine=$(_arch_elf_number 18 2)
    at=$([ $class = 64 ] && echo 48 || echo 36)
    flags=$(_arch_elf_number $at 4)
    for arch in $(arch_names); do
        [ "$(arch_field "$arch" elf-machine)" = "$machine" ] &&
            [ "$(arch_field "$arch" elf-class)" = "$class" ] || continue
        value=$(arch_field "$arch" elf-flags)
        if [ -n "$value" ]; then
            mask=${value%%=*} value=${value#*=}
            [ $((flags & mask)) = $((value)) ] || continue
        fi
        echo "$arch"
        return 0
    done
    printf '%s: no row of %s has its ELF machine %s, class %s and flags 0x%x\n' \
        "$1" "$arch_table" "$machine" "$class" "$flags" >&2
    return 1
}
