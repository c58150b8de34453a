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
    echo "a detached armoured signature by the key, which gpg --verify accepts and a changed file fails;" \
        "an absent key stops the signing"
    keys "$source" "$fpr"
    gpgconf --kill gpg-agent
}

# The public keys the release ships, release/keys.cmake: a user who has only
# greet.gpg checks SHA256SUMS.asc with it; greet.pub is the sigstore key's
# public half, byte for byte, and never a private key.
keys() {
    local source=$1 fpr=$2 out
    rm -f "$dest/release/SHA256SUMS.asc"
    sed -i '$ s/x$//' "$dest/release/SHA256SUMS"
    quiet cmake -DFILE="$dest/release/SHA256SUMS" -DKEY="$fpr" -P "$source/release/sign.cmake"
    printf '%s\n' '-----BEGIN PUBLIC KEY-----' 'MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE' '-----END PUBLIC KEY-----' >"$dest/sigstore.pub"
    quiet cmake -DDIR="$dest/release" -DKEY="$fpr" -DSIGSTORE_PUBLIC_KEY="$dest/sigstore.pub" -P "$source/release/keys.cmake"
    cmp -s "$dest/sigstore.pub" "$dest/release/greet.pub" || fail "greet.pub is not the sigstore public key given"
    # As the user: a keyring of greet.gpg alone.
    local user=$dest/user-gnupg status
    mkdir -m 0700 "$user"
    GNUPGHOME=$user quiet gpg --batch --import "$dest/release/greet.gpg"
    [ "$(GNUPGHOME=$user gpg --with-colons --show-keys "$dest/release/greet.gpg" 2>/dev/null | grep -c '^pub:')" = 1 ] ||
        fail "greet.gpg holds other than one key"
    status=$(GNUPGHOME=$user gpg --batch --status-fd 1 --verify "$dest/release/SHA256SUMS.asc" "$dest/release/SHA256SUMS" 2>/dev/null) ||
        fail "gpg --verify with greet.gpg alone rejects the signature"
    grep "^\[GNUPG:\] VALIDSIG $fpr " <<<"$status" >/dev/null || fail "greet.gpg is not the key that signs: $status"
    GNUPGHOME=$user gpgconf --kill gpg-agent

    # Refused, leaving no key file: a KEY that names two keys, a private key as
    # the public one.
    quiet gpg --batch --pinentry-mode loopback --passphrase '' \
        --quick-generate-key 'greet release check two <two@example.invalid>' ed25519 sign never
    printf '%s\n' '-----BEGIN ENCRYPTED SIGSTORE PRIVATE KEY-----' 'eyJrZGYiOnt9fQ==' '-----END ENCRYPTED SIGSTORE PRIVATE KEY-----' \
        >"$dest/sigstore.key"
    local what args
    for what in two-keys private-key; do
        rm -f "$dest/release/greet.gpg" "$dest/release/greet.pub"
        case $what in
            two-keys) args=(-DKEY="greet release check") ;;
            private-key) args=(-DSIGSTORE_PUBLIC_KEY="$dest/sigstore.key") ;;
        esac
        ! out=$(cmake -DDIR="$dest/release" "${args[@]}" -P "$source/release/keys.cmake" 2>&1) ||
            fail "release/keys.cmake took $what: $out"
        [ -z "$(find "$dest/release" -name 'greet.*')" ] || fail "release/keys.cmake left a key file for $what"
    done
    echo "greet.gpg alone checks SHA256SUMS.asc; greet.pub is the sigstore key's; two keys and a private key are refused"
}

sign "$1"
