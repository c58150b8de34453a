#!/usr/bin/env bash
# The release's signature, made by release/sign.cmake with a throwaway key in a
# keyring of the check's own, never the caller's:
#   sign.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"

sign() {
    local source=$1 tool fpr status
    for tool in gpg gpg-agent gpgconf; do
        command -v $tool >/dev/null || skip "the signature check needs $tool (Debian's gpg and gpg-agent)"
    done
    export GNUPGHOME=$dest/gnupg
    mkdir -m 0700 "$GNUPGHOME"
    quiet gpg --batch --pinentry-mode loopback --passphrase '' \
        --quick-generate-key 'greet release check <check@example.invalid>' ed25519 sign never
    fpr=$(gpg --list-keys --with-colons 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
    mkdir "$dest/release"
    printf '%s  greet-1.0.0.tar.gz\n' "$(printf 'source' | sha256sum | cut -d' ' -f1)" >"$dest/release/SHA256SUMS"

    quiet cmake -DFILE="$dest/release/SHA256SUMS" -DKEY="$fpr" -P "$source/release/sign.cmake"
    [ "$(head -n 1 "$dest/release/SHA256SUMS.asc")" = "-----BEGIN PGP SIGNATURE-----" ] ||
        fail "SHA256SUMS.asc is no armoured detached signature: $(head -n 1 "$dest/release/SHA256SUMS.asc")"
    # As a user checks it: the signature is good and made by the key.
    status=$(gpg --batch --status-fd 1 --verify "$dest/release/SHA256SUMS.asc" "$dest/release/SHA256SUMS" 2>/dev/null) ||
        fail "gpg --verify rejects the signature"
    grep -q "^\[GNUPG:\] VALIDSIG $fpr " <<<"$status" || fail "the signature is not by $fpr: $status"
    # A changed file no longer matches it.
    printf 'x' >>"$dest/release/SHA256SUMS"
    ! gpg --batch --verify "$dest/release/SHA256SUMS.asc" "$dest/release/SHA256SUMS" 2>/dev/null ||
        fail "gpg --verify accepts the signature for a changed SHA256SUMS"

    # A key the keyring lacks: the signing stops, says which, and leaves no signature.
    rm "$dest/release/SHA256SUMS.asc"
    local out
    if out=$(cmake -DFILE="$dest/release/SHA256SUMS" -DKEY=0123456789ABCDEF -P "$source/release/sign.cmake" 2>&1); then
        fail "signing with a key that is not there passed: $out"
    fi
    # CMake wraps a long message at a space: its words, whatever the lines.
    tr -s ' \n' '  ' <<<"$out" | grep -q 'signing .*SHA256SUMS with 0123456789ABCDEF' ||
        fail "the failure does not name the key: $out"
    [ ! -e "$dest/release/SHA256SUMS.asc" ] && [ ! -e "$dest/release/SHA256SUMS.asc.new" ] ||
        fail "a failed signing left a signature behind"
    gpgconf --kill gpg-agent
    echo "a detached armoured signature by the key, which gpg --verify accepts and a changed file fails;" \
        "an absent key stops the signing"
}

sign "$1"
