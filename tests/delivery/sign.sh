#!/usr/bin/env bash
# The release's signature, made by release/sign.cmake with a throwaway key in a
# keyring of the check's own, never the caller's, and checked with the
# README's gpgv line; a key that is expired, revoked, expires within 30 days
# or cannot sign is refused:
#   sign.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"

sign() {
    local source=$1 tool fpr status
    for tool in gpg gpg-agent gpgconf; do
        command -v $tool >/dev/null || skip "the signature check needs $tool (Debian's gpg and gpg-agent)"
    done
    export GNUPGHOME=$dest/gnupg
    mkdir -m 0700 "$GNUPGHOME"
    fpr=$(new_key 'greet release check <check@example.invalid>')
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
    [ "$(grep -c '^sign stopped: .*0123456789ABCDEF' <<<"$out")" = 1 ] || fail "the failure does not name the key in one line: $out"
    [ ! -e "$dest/release/SHA256SUMS.asc" ] && [ ! -e "$dest/release/SHA256SUMS.asc.new" ] ||
        fail "a failed signing left a signature behind"
    echo "a detached armoured signature by the key, which gpg --verify accepts and a changed file fails;" \
        "an absent key stops the signing"
    bad_keys "$source"
    keys "$source" "$fpr"
    gpgconf --kill gpg-agent
}

# Keys that sign no release, each a fixture of its own in the keyring:
# release/sign.cmake refuses each in one line, before signing anything; a
# key that has 40 days left signs.
bad_keys() {
    local source=$1 what uid fpr out
    local new=(gpg --batch --pinentry-mode loopback --passphrase '' --quick-generate-key)
    local long_ago
    long_ago=$(date -u -d '-400 days' +%Y%m%dT%H%M%S)
    for what in expired expires-in-10-days subkey-expires-in-10-days cannot-sign revoked forty-days-left; do
        uid="greet $what <$what@example.invalid>"
        case $what in
            expired) quiet gpg --faked-system-time "$long_ago" "${new[@]:1}" "$uid" ed25519 sign 1y ;;
            expires-in-10-days) quiet "${new[@]}" "$uid" ed25519 sign 10d ;;
            subkey-expires-in-10-days) quiet "${new[@]}" "$uid" ed25519 cert 2y ;;
            cannot-sign) quiet "${new[@]}" "$uid" ed25519 cert never ;;
            revoked) quiet "${new[@]}" "$uid" ed25519 sign never ;;
            forty-days-left) quiet "${new[@]}" "$uid" ed25519 sign 40d ;;
        esac
        fpr=$(gpg --with-colons --list-keys "<$what@example.invalid>" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
        case $what in
            subkey-expires-in-10-days)
                quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-add-key "$fpr" ed25519 sign 10d ;;
            # gpg wrote its revocation when it made the key, guarded by a colon.
            revoked) sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/$fpr.rev" >"$dest/revoke.asc"
                quiet gpg --batch --import "$dest/revoke.asc" ;;
        esac
        rm -f "$dest/release/SHA256SUMS.asc"
        if [ $what = forty-days-left ]; then
            out=$(cmake -DFILE="$dest/release/SHA256SUMS" -DKEY="$fpr" -P "$source/release/sign.cmake" 2>&1) ||
                fail "a key with 40 days left was refused: $out"
            [ -f "$dest/release/SHA256SUMS.asc" ] || fail "a key with 40 days left signed nothing"
            continue
        fi
        ! out=$(cmake -DFILE="$dest/release/SHA256SUMS" -DKEY="$fpr" -P "$source/release/sign.cmake" 2>&1) ||
            fail "release/sign.cmake signed with a key that $what"
        [ "$(grep -c '^sign stopped: ' <<<"$out")" = 1 ] || fail "a key that $what gave no one line: $out"
        [ ! -e "$dest/release/SHA256SUMS.asc" ] && [ ! -e "$dest/release/SHA256SUMS.asc.new" ] ||
            fail "a key that $what left a signature"
        echo "$what: $(grep '^sign stopped: ' <<<"$out" | cut -c1-150)"
    done
    # The keyring as it was for the rest: the one throwaway key signs.
    rm -f "$dest/release/SHA256SUMS.asc"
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
    # As the user: the README's and the docs' gpgv line, as written, in the
    # release's folder, with greet.gpg alone, in a home with no keyring.
    [ "$(gpg --with-colons --show-keys "$dest/release/greet.gpg" 2>/dev/null | grep -c '^pub:')" = 1 ] ||
        fail "greet.gpg holds other than one key"
    local file line lines
    for file in README.md docs/packaging.md; do
        lines=$(grep -o '^gpgv --[^#`]*\|`gpgv --[^`]*`' "$source/$file" | tr -d '`' | sed 's/ *$//' | sort -u) || true
        [ "$lines" = "gpgv --keyring ./greet.gpg SHA256SUMS.asc SHA256SUMS" ] && ! grep 'gpg --verify SHA256SUMS' "$source/$file" >/dev/null ||
            fail "$file does not check SHA256SUMS with gpgv --keyring ./greet.gpg alone: ${lines:-no gpgv line}"
    done
    mkdir "$dest/user-home"
    for line in "$lines"; do
        (cd "$dest/release" && env -u GNUPGHOME HOME="$dest/user-home" bash -euo pipefail -c "$line") >"$dest/out" 2>&1 ||
            fail "$line, with greet.gpg alone, rejects the signature: $(cat "$dest/out")"
        grep "Good signature" "$dest/out" >/dev/null || fail "$line says no good signature: $(cat "$dest/out")"
        printf 'x' >>"$dest/release/SHA256SUMS"
        ! (cd "$dest/release" && env -u GNUPGHOME HOME="$dest/user-home" bash -euo pipefail -c "$line") >/dev/null 2>&1 ||
            fail "$line takes a changed SHA256SUMS"
        sed -i '$ s/x$//' "$dest/release/SHA256SUMS"
    done
    [ -z "$(ls -A "$dest/user-home")" ] || fail "gpgv wrote into the user's home: $(ls -A "$dest/user-home")"

    # Refused, leaving no key file: a KEY that names two keys, a private key as
    # the public one.
    new_key 'greet release check two <two@example.invalid>' >/dev/null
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
    echo "the docs' gpgv line with greet.gpg alone checks SHA256SUMS.asc and fails a changed list; greet.pub is the sigstore key's; two keys and a private key are refused"
}

sign "$1"
