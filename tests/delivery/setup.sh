#!/usr/bin/env bash
# What tools/setup installs, by word, and what it does before apt runs: the
# first command's word and the suite's hold no daemon, and the first command's
# no kernel, emulator or foreign package; an unknown word stops it in one line
# that names the words, with nothing run; a cross preset's foreign dpkg
# architecture is added only after a line that says so, and no service is
# masked; before installing, every word names the systemd units that its
# packages' maintainer scripts enable, with the systemctl command that stops
# them. apt-get (whose fetch gives a package that enables a unit),
# dpkg-query (which knows base-files alone), systemctl and id (root) are
# stand-ins here, which log what they were asked: nothing is installed:
#   setup.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"
source=$1
setup=$source/tools/setup
command -v dpkg >/dev/null || skip "no dpkg: tools/setup is for Debian"

# The stand-ins: as root, with nothing installed, every call logged. What
# apt-get fetches (-d) into the folder it is given is a package whose
# postinst enables and starts a unit as dh_installsystemd's does.
stubs=$dest/bin
mkdir -p "$stubs" "$dest/fixture/DEBIAN"
printf 'Package: greet-fixture\nVersion: 1\nArchitecture: all\nMaintainer: greet <greet@localhost>\nDescription: fixture\n' \
    >"$dest/fixture/DEBIAN/control"
printf '#!/bin/sh\nif deb-systemd-helper --quiet was-enabled %s; then\n\tdeb-systemd-helper enable %s >/dev/null || true\nfi\n' \
    "'greet-fixture.socket'" "'greet-fixture.socket'" >"$dest/fixture/DEBIAN/postinst"
chmod 0755 "$dest/fixture/DEBIAN/postinst"
dpkg-deb --root-owner-group --build "$dest/fixture" "$dest/greet-fixture_1_all.deb" >/dev/null ||
    fail "dpkg-deb could not build the fixture package"
printf '#!/bin/sh\necho "systemctl $*" >>"%s/calls"\n' "$dest" >"$stubs/systemctl"
cat >"$stubs/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$dest/calls"
case " \$* " in *" -d "*) ;; *) exit 0 ;; esac
for arg; do
    case \$arg in Dir::Cache::archives=*) cp "$dest/greet-fixture_1_all.deb" "\${arg#*=}/" ;; esac
done
EOF
printf '#!/bin/sh\necho 0\n' >"$stubs/id"
printf '#!/bin/sh\necho "installed base-files,"\n' >"$stubs/dpkg-query"
printf '#!/bin/sh\ncase $1 in\n--add-architecture) echo "dpkg $*" >>"%s/calls" ;;\n--print-foreign-architectures) ;;\n*) exec %s "$@" ;;\nesac\n' \
    "$dest" "$(command -v dpkg)" >"$stubs/dpkg"
chmod +x "$stubs"/*
stubbed() {
    rm -f "$dest/calls"
    touch "$dest/calls"
    status=0
    PATH=$stubs:$PATH "$setup" "$@" >"$dest/out" 2>"$dest/err" || status=$?
}

# Each word's list must hold some packages and must not hold others, by
# pattern: WORD | MUST HOLD | MUST NOT HOLD.
daemons='^(docker\.io|containerd|docker-registry)$'
while IFS='|' read -r word holds lacks; do
    list=$("$setup" --list $word) || fail "tools/setup --list $word failed"
    for want in $holds; do
        grep -qxF "$want" <<<"$list" || fail "tools/setup ${word:-(no word)} installs no $want: $(paste -sd ' ' <<<"$list")"
    done
    found=$(grep -E "$lacks" <<<"$list" | paste -sd ' ') || true
    [ -z "$found" ] || fail "tools/setup ${word:-(no word)} installs $found"
done <<EOF
|cmake make g++ musl-dev|$daemons|^linux-image-|^qemu-system-|:
build|cmake make g++ musl-dev|$daemons|^linux-image-|^qemu-system-|:
test|cmake musl-dev libgtest-dev podman uidmap|$daemons
daemons|docker.io containerd docker-registry|^(g\+\+|cmake)$
EOF
[ "$("$setup" --list)" = "$("$setup" --list build)" ] || fail "tools/setup without a word is not tools/setup build"

# --help names every word, and each word it names has packages of its own.
help=$("$setup" --help) || fail "tools/setup --help failed"
words=$(sed -n '/^The words:/,$ s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$help")
[ "$(wc -l <<<"$words")" -ge 10 ] || fail "tools/setup --help names too few words: $(paste -sd ' ' <<<"$words")"
for word in $words; do
    [ -n "$("$setup" --list "$word")" ] || fail "tools/setup --help names $word, which installs nothing"
done

# An unknown word or option, alone or after known ones, in each mode: status
# 2, one line naming the words and the presets (or the usage), and nothing run.
for args in --bogus "build --check" nosuch "build test nosuch" "--check nosuch" "--list daemons nosuch"; do
    # shellcheck disable=SC2086 # the words
    stubbed $args
    [ $status -eq 2 ] || fail "tools/setup $args: status $status, not 2"
    [ ! -s "$dest/out" ] || fail "tools/setup $args wrote on standard output: $(cat "$dest/out")"
    [ "$(wc -l <"$dest/err")" -eq 1 ] && grep -E 'nosuch.* build, test, daemons.* release|no option .*usage: tools/setup' "$dest/err" >/dev/null ||
        fail "tools/setup $args did not say in one line which words there are: $(cat "$dest/err")"
    if [[ $args == *nosuch* ]]; then
        for word in $words; do
            grep -qw -- "$word" "$dest/err" || fail "tools/setup $args did not name the word $word: $(cat "$dest/err")"
        done
    fi
    [ ! -s "$dest/calls" ] || fail "tools/setup $args ran $(cat "$dest/calls")"
done

# The first command installs exactly its list, adding no architecture and
# masking nothing, and names first the unit its packages enable.
stubbed build
[ $status -eq 0 ] || fail "tools/setup build with stand-ins: status $status: $(cat "$dest/err")"
grep -E '^apt-get install .* cmake g\+\+ make musl-dev$' "$dest/calls" >/dev/null ||
    fail "tools/setup build did not install its list: $(cat "$dest/calls")"
grep -E '^tools/setup: .*greet-fixture \(greet-fixture\.socket\).*\(systemctl disable --now greet-fixture\.socket stops them\)$' \
    "$dest/out" >/dev/null || fail "tools/setup build did not name the unit its packages enable: $(cat "$dest/out")"
! grep -E '^(dpkg --add-architecture|systemctl)' "$dest/calls" || fail "tools/setup build changed more than its packages"

# A cross preset this release serves adds its architecture, after saying so
# and how to undo it. The daemons' packages are installed with no service
# masked.
release=$(source "$source/tools/debian-releases.sh" && debian_host_release)
cross=
for arch in $(arch_names); do
    [ -n "$(arch_field "$arch" cross-prefix)" ] || continue
    [ -z "$release" ] || [[ " $(arch_field "$arch" releases) " == *" $release "* ]] || continue
    cross=$arch && break
done
[ -n "$cross" ] || fail "no cross-built row of the architecture table serves this release"
stubbed "$cross" daemons
[ $status -eq 0 ] || fail "tools/setup $cross daemons with stand-ins: status $status: $(cat "$dest/err")"
grep -x "dpkg --add-architecture $cross" "$dest/calls" >/dev/null || fail "tools/setup $cross added no $cross to dpkg"
grep "^tools/setup: adding $cross .*dpkg --remove-architecture $cross" "$dest/out" >/dev/null ||
    fail "tools/setup $cross added $cross without a line saying so and how to undo it: $(cat "$dest/out")"
! grep '^systemctl' "$dest/calls" || fail "tools/setup daemons ran systemctl"
echo "each word installs its own list, the first command's and the suite's without a daemon;" \
    "an unknown word stops before apt in one line; the units its packages enable are named first;" \
    "$cross's architecture is added after a line that says so"
