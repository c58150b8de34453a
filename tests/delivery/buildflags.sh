#!/usr/bin/env bash
# greet's flags hold every one that Debian's dpkg-buildflags asks for, on this
# machine's Debian release, for the build's architecture:
#   buildflags.sh BUILD_DIR
# It reads the compile of main.cpp (compile_commands.json) and greet's link
# (link.txt). Left out: -g and -O (the build type's), the prefix maps (greet
# maps its folders itself), and on musl _FORTIFY_SOURCE, as musl has no
# fortified functions (docs/hardening.md), and the large file and time_t
# switches, which it needs none of.
source "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
command -v dpkg-buildflags >/dev/null || skip "comparing greet's flags with Debian's needs dpkg-buildflags"
arch=$(cache_value "$build" GREET_ARCH)
libc=$(cache_value "$build" GREET_LIBC)
[ -f "$build/compile_commands.json" ] ||
    skip "no compile_commands.json in $build: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON"
compile=$(sed -n 's/^ *"command": "\(.*CMakeFiles\/greet\.dir\/main\.cpp\.o.*\)",$/\1/p' "$build/compile_commands.json")
[ -n "$compile" ] || fail "compile_commands.json has no compile of greet's main.cpp"
link=$(cat "$build/CMakeFiles/greet.dir/link.txt")
# The link's -z options, one a line, however -Wl, lists them.
z_options() {
    tr ' ' '\n' | sed -n 's/^-Wl,//p' | tr ',' '\n' | awk 'previous == "-z" { print "-z " $0 } { previous = $0 }'
}
greet_z=$(z_options <<<"$link")
# What the architecture's row overrides for a link against musl, its reason in docs/hardening.md.
row_z=$([ "$libc" != musl ] || echo "-Wl,$(arch_field "$arch" "link flags" | tr ' ' ',')" | z_options)

# Debian's defaults, whatever the caller's DEB_BUILD_MAINT_OPTIONS ask.
debian_flags() { env -u DEB_BUILD_MAINT_OPTIONS -u DEB_BUILD_OPTIONS DEB_HOST_ARCH="$arch" dpkg-buildflags --get "$1"; }
missing=()
for variable in CXXFLAGS CPPFLAGS; do
    for flag in $(debian_flags $variable); do
        case $flag in
            -g | -O*) continue ;;
            -ffile-prefix-map=* | -fdebug-prefix-map=* | -fmacro-prefix-map=*) continue ;;
            # glibc's large file and 64-bit time_t switches, which Debian 13
            # asks for on its 32-bit architectures: musl's off_t and time_t
            # are 64 bits wide on every architecture, without them.
            -D_LARGEFILE_SOURCE | -D_FILE_OFFSET_BITS=64 | -D_TIME_BITS=64) [ "$libc" = musl ] && continue ;;
            -D_FORTIFY_SOURCE=*) [ "$libc" = musl ] && continue
                [[ " $compile " == *" -D_FORTIFY_SOURCE="[2-9]" "* ]] || missing+=("$flag")
                continue ;;
        esac
        [[ " $compile " == *" $flag "* ]] || missing+=("$flag")
    done
done
while read -r option; do
    grep -qxF -- "$option" <<<"$greet_z" || missing+=("-Wl,${option// /,}")
    # A relro the row undoes after it: musl's static start-up never applies it.
    [ "$option" != "-z relro" ] || ! grep -qxF -- "-z norelro" <<<"$row_z" ||
        echo "-z relro: $arch's row links with -z norelro after it (docs/hardening.md)"
done < <(debian_flags LDFLAGS | z_options)
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ ${#missing[@]} -eq 0 ] ||
    fail "greet's build lacks what dpkg-buildflags asks for on $release for $arch: ${missing[*]}"
echo "greet's flags hold dpkg-buildflags' for $arch on $release: $(debian_flags CXXFLAGS | sed "s/ -ffile-prefix-map=[^ ]*//") $(debian_flags LDFLAGS)"
