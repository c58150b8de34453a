#!/usr/bin/env bash
# The image's sigstore signatures, as Docker's users (cosign) and podman's
# check them, by the steps docs/packaging.md and the README give, run as
# written against a registry of the check's own on 127.0.0.1:
#   sigstore.sh BUILD_DIR                      (the image of one build folder)
#   sigstore.sh --archive ARCHIVE SOURCE_DIR   (a release's archive, every platform)
# release/publish.cmake signs with a fresh cosign key (and a gpg key: both
# kinds at once), and an older release with the same key. The README's lines
# take the digest once, check it and run it: with the tags then moved to an
# unsigned image they run the checked one. They refuse the image altered,
# unsigned, signed by another key, copied signed under another name, an
# unsigned index of signed manifests (another platform's, the older
# release's) and the older release's signed index under the new tag;
# podman's policy, which rejects what it does not list, refuses the first
# four and an unsigned copy under an unlisted name. A sigstore key that is
# missing, not opened by its password or no key stops publish with one line
# and leaves no tag. The README's docker line runs on a dockerd of the
# check's own (engines.sh) where one can run. Each
# platform's SBOM and provenance are cosign attestations the key verifies,
# and another key does not.
# Signing with sigstore needs skopeo 1.10 and cosign, which Debian 12 lacks:
# there the check runs in a bare root of the newest stable Debian release,
# made once and kept (kept-root.sh). Exit status 77: skipped, not root for
# that root, or no mmdebstrap.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/registry.sh"
source "$(dirname "$0")/kept-root.sh"
source "$(dirname "$0")/engines.sh"

trap 'stop_registry; stop_engines; ! declare -F root_abandon >/dev/null || root_abandon;
    [ -z "${GNUPGHOME:-}" ] || gpgconf --kill gpg-agent 2>/dev/null;
    chmod -R u+w "$dest" 2>/dev/null; rm -rf "$dest"' EXIT

tools=(docker-registry skopeo cosign podman jq gpg gpg-agent gpgconf cmake)

# This machine signs with sigstore and checks with cosign.
signs_here() {
    local tool
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null || return 1
    done
    # cosign 3 (Debian 14's) signs and attests with sigstore bundles by its
    # signing configuration, not as the release and the README's lines do:
    # Debian 13's cosign 2, in the kept root, does.
    ! cosign attest --help 2>&1 | grep -qF -- '--use-signing-config=true' || return 1
    # Debian 12's skopeo 1.9 was built with sigstore signing disabled.
    local version
    version=$(skopeo --version | grep -o '[0-9][0-9.]*' | head -n 1)
    [ "$(printf '%s\n' 1.10 "$version" | sort -V | head -n 1)" = 1.10 ]
}

# The fenced sh blocks of a markdown section, each ended by a NUL.
blocks() {
    awk -v heading="$2" '
        /^#+ / { within = ($0 == heading) }
        within && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { inside = 0; printf "%c", 0; next }
        inside { print }' "$1"
}

# A user's steps, their placeholders made this check's: the publisher's
# registry (or the repository NAME, where given) and mirror, the lookaside
# store, the version, amd64 (this machine's platform); skopeo, which reads
# no registries.conf of the check's, takes its registry over plain HTTP, as
# cosign and podman do.
ours() {
    local step=$1 name=${2:-$repository}
    step=${step//registry.example.org\/greet/$name}
    step=${step//mirror.example.org\/greet/$mirror}
    step=${step//REGISTRY\/greet/$name}
    step=${step//https:\/\/example.org\/greet\/signatures/file://$dest/signatures}
    step=${step//1.0.0/$tag}
    step=${step//\"amd64\"/\"$machine\"}
    printf '%s' "${step//skopeo inspect /skopeo inspect --tls-verify=false }"
}

# Runs a user's step as written (ours), in the user's folder.
user_step() {
    (cd "$dest/user" && bash -euo pipefail -c "$1") >"$dest/step.out" 2>&1 ||
        fail "the step as written fails: $1: $(cat "$dest/step.out")"
}

# The README's lines that check the image refuse it under the tag, in the
# repository NAME (the publisher's by default), saying WHY it is bad: so
# neither run line, docker's (which has no policy) nor podman's, is reached.
# Unless WHY is one podman's policy takes (POLICY=takes), podman pulling the
# tag refuses it too.
refused() {
    local why=$1 name=${2:-$repository}
    ! (cd "$dest/user" && bash -euo pipefail -c "$(ours "$verify" "$name")") >"$dest/out" 2>&1 ||
        fail "the README's cosign verify lines take the image $why: $(cat "$dest/out")"
    podman rmi --all --force >/dev/null 2>&1 || true
    local podman="podman pull refuses it"
    if [ "${POLICY:-}" = takes ]; then
        podman pull --quiet "$name:$tag" >"$dest/out" 2>&1 || fail "podman pull refuses the image $why: $(cat "$dest/out")"
        podman="podman's policy alone takes it"
    else
        ! podman pull --quiet "$name:$tag" >"$dest/out" 2>&1 || fail "podman pull takes the image $why"
        grep -i 'signature\|rejected' "$dest/out" >/dev/null ||
            fail "podman refuses the image $why, but not for its signature: $(cat "$dest/out")"
    fi
    echo "refused $why: the README's cosign verify lines; $podman"
}

# Each platform's SBOM and provenance, as the archive attaches them, are
# also cosign attestations the KEY verifies, of cosign's types spdxjson and
# slsaprovenance1, their predicates the archive's own.
attested() {
    local key=$1 blobs=$dest/layout/blobs/sha256 index platform manifest type layer count=0
    index=$blobs/$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$dest/layout/index.json")
    while read -r platform manifest; do
        for layer in 0 1; do
            type=$(jq -r --argjson l $layer '.layers[$l].annotations."in-toto.io/predicate-type"' "$blobs/${manifest#sha256:}")
            case $type in
                https://spdx.dev/Document) type=spdxjson ;;
                https://slsa.dev/provenance/v1) type=slsaprovenance1 ;;
                *) fail "the attestation manifest $manifest holds a layer of $type" ;;
            esac
            cosign verify-attestation --key "$key" --insecure-ignore-tlog=true --type $type "$repository@$platform" \
                >"$dest/attestation" 2>"$dest/err" || fail "cosign verify-attestation --type $type refuses $platform: $(cat "$dest/err")"
            jq -e --slurpfile s "$blobs/$(jq -r --argjson l $layer '.layers[$l].digest | ltrimstr("sha256:")' "$blobs/${manifest#sha256:}")" \
                --arg d "${platform#sha256:}" '.payload | @base64d | fromjson |
                .predicate == $s[0].predicate and [.subject[].digest.sha256] == [$d]' "$dest/attestation" >/dev/null ||
                fail "cosign's $type attestation of $platform is not the archive's: $(cat "$dest/attestation")"
            count=$((count + 1))
        done
    done < <(jq -r '.manifests[] | select(.annotations."vnd.docker.reference.type" == "attestation-manifest") |
        "\(.annotations."vnd.docker.reference.digest") \(.digest)"' "$index")
    ((count > 0)) || fail "the image has no SBOM or provenance to attest"
    echo "cosign verify-attestation takes each platform's SBOM (spdxjson) and provenance (slsaprovenance1), $count, the archive's own"
}

# The publisher's command, with a home of its own: the user's policy is not the publisher's.
publish_with() {
    HOME=$dest/publisher cmake -DREGISTRY="$1" -DARCHIVE="$archive" -DTLS_VERIFY=OFF "${@:2}" -P "$source/release/publish.cmake" 2>&1
}

# Pushes the index JSON, whose blobs the work layout holds, unsigned to
# the repository:tag NAME; sets pushed, its digest.
push_index() {
    local blob
    blob=$(put_blob "$work/blobs/sha256" "$1")
    jq -c --arg d "sha256:$blob" --argjson s "$(stat -c %s "$work/blobs/sha256/$blob")" \
        '.manifests[0].digest = $d | .manifests[0].size = $s' "$dest/layout/index.json" >"$work/index.json"
    quiet skopeo --policy "$dest/accept.json" copy --quiet --all --preserve-digests --dest-tls-verify=false \
        "oci:$work:greet:$tag" "docker://$2"
    pushed=sha256:$blob
}

check() {
    archive=$1 source=$2
    local started=$SECONDS
    mkdir "$dest/layout" "$dest/user"
    tar -xf "$archive" -C "$dest/layout"
    local blobs=$dest/layout/blobs/sha256 index
    index=$(jq -r '.manifests[0].digest' "$dest/layout/index.json")
    tag=$(jq -r '.manifests[0].annotations."org.opencontainers.image.ref.name" | ltrimstr("greet:")' "$dest/layout/index.json")
    start_registry
    repository=127.0.0.1:$port/greet mirror=127.0.0.1:$port/mirror/greet
    machine=$(arch_field "$(arch_find processor "$(uname -m)")" oci | cut -d/ -f1)
    # The publisher's copies take what they are given.
    echo '{"default": [{"type": "insecureAcceptAnything"}]}' >"$dest/accept.json"
    work=$dest/work
    cp -r "$dest/layout" "$work"

    # The publisher's keys: a sigstore key as docs/packaging.md makes it, and a gpg key.
    export COSIGN_PASSWORD=check-password
    (cd "$dest/user" && quiet cosign generate-key-pair --output-key-prefix greet)
    export GNUPGHOME=$dest/gnupg
    mkdir -m 0700 "$GNUPGHOME"
    local fpr out manifests
    fpr=$(new_key 'greet image check <check@example.invalid>')
    out=$(publish_with "$repository" -DGREET_SIGNING_KEY="$fpr" -DSIGNATURES="$dest/signatures" \
        -DGREET_SIGSTORE_KEY="$dest/user/greet.key") || fail "publish with both keys failed: $out"
    manifests=$(jq '.manifests | length' "$blobs/${index#sha256:}")
    grep "and its $manifests manifests with the sigstore key" <<<"$out" >/dev/null ||
        fail "publish's line does not say the index's $manifests manifests were signed with the sigstore key: $out"
    [ -n "$(find "$dest/signatures" -name signature-1)" ] || fail "publish with both keys wrote no gpg signature"
    attested "$dest/user/greet.pub"

    # An older release, signed with the same key: its first platform's
    # manifest and its index another version's.
    local first old_manifest old_index
    first=$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$blobs/${index#sha256:}")
    old_manifest=$(put_blob "$work/blobs/sha256" "$(jq -c '.annotations."org.opencontainers.image.version" = "0.9.0"' "$blobs/$first")")
    old_index=$(put_blob "$work/blobs/sha256" "$(jq -c --arg d "sha256:$old_manifest" \
        --argjson s "$(stat -c %s "$work/blobs/sha256/$old_manifest")" '.annotations."org.opencontainers.image.version" = "0.9.0" |
        .manifests[0].digest = $d | .manifests[0].size = $s' "$blobs/${index#sha256:}")")
    jq -c --arg d "sha256:$old_index" --argjson s "$(stat -c %s "$work/blobs/sha256/$old_index")" \
        '.manifests[0].digest = $d | .manifests[0].size = $s |
        .manifests[0].annotations."org.opencontainers.image.ref.name" = "greet:0.9.0"' "$dest/layout/index.json" >"$work/index.json"
    tar -cf "$dest/old.tar" -C "$work" .
    out=$(archive=$dest/old.tar publish_with "$repository" -DGREET_SIGSTORE_KEY="$dest/user/greet.key") ||
        fail "publish of the older release failed: $out"
    # latest back to this release, as its publishing left it.
    quiet skopeo --policy "$dest/accept.json" copy --quiet --all --preserve-digests --src-tls-verify=false \
        --dest-tls-verify=false "docker://$repository@$index" "docker://$repository:latest"

    # The mirror, as its operator copies it: with the signatures. A retag, which the signature does not name.
    mkdir "$dest/mirror.d"
    printf 'docker:\n  127.0.0.1:%s:\n    use-sigstore-attachments: true\n' "$port" >"$dest/mirror.d/greet.yaml"
    local mirrored=(skopeo --policy "$dest/accept.json" --registries.d "$dest/mirror.d" copy --quiet --all --preserve-digests
        --src-tls-verify=false --dest-tls-verify=false)
    quiet "${mirrored[@]}" "docker://$repository@$index" "docker://$mirror:$tag"
    quiet "${mirrored[@]}" "docker://$repository@$index" "docker://$repository:retagged"

    # A user: a home of the check's own, whose policy.json is the system's
    # with an entry of the user's own; podman's storage in the scratch folder,
    # the registry on 127.0.0.1 taken over plain HTTP.
    export HOME=$dest/home PODMAN_IGNORE_CGROUPSV1_WARNING=1
    export CONTAINERS_STORAGE_CONF=$dest/storage.conf CONTAINERS_REGISTRIES_CONF=$dest/registries.conf
    printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' "$dest/podman" "$dest/podman-run" >"$CONTAINERS_STORAGE_CONF"
    printf '[[registry]]\nlocation = "127.0.0.1:%s"\ninsecure = true\n' "$port" >"$CONTAINERS_REGISTRIES_CONF"
    mkdir -p "$HOME/.config/containers"
    [ -f /etc/containers/policy.json ] || fail "no /etc/containers/policy.json (containers-common's), which the steps start from"
    jq '.transports.docker["registry.example.net/kept"] = [{"type": "reject"}]' /etc/containers/policy.json \
        >"$HOME/.config/containers/policy.json"
    local policy=$HOME/.config/containers/policy.json before
    before=$(jq -c 'del(.default, .transports.docker["registry.example.net/kept"])' "$policy")

    # The README's lines: the digest taken once and checked, then run, by
    # docker too where a dockerd of the check's own can run (the kept root
    # has docker.io); where not, the docker line is the publish check's alone.
    local step readme= count=0
    while IFS= read -r -d '' step; do
        [[ $step != *'cosign verify '* ]] || readme=$step
    done < <(blocks "$source/README.md" "## Install")
    [ -n "$readme" ] || fail "the README's Install gives no cosign verify lines"
    verify=$(sed '/^\(docker\|podman\) run /,$d' <<<"$readme")
    run=$(grep '^podman run ' <<<"$readme") || fail "the README gives no podman run line after its cosign verify"
    grep '^docker run ' <<<"$readme" >/dev/null || fail "the README gives no docker run line after its cosign verify"
    local tool docker=docker
    for tool in docker dockerd containerd ctr runc unshare; do
        command -v $tool >/dev/null || docker=
    done
    [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null || docker=
    if [ -n "$docker" ]; then
        start_dockerd
        run=$(sed -n '/^\(docker\|podman\) run /p' <<<"$readme")
    fi
    [[ $verify == *'digest=$('* ]] && [[ $verify == *'cosign verify '*'@$digest'* ]] &&
        ! grep -v '@\$digest' <<<"$(grep '^\(docker\|podman\) run ' <<<"$readme")" >/dev/null ||
        fail "the README's lines do not take the digest once, verify it and run it: $readme"

    # docs/packaging.md's steps, in order, then the README's lines, under the policy they made.
    while IFS= read -r -d '' step; do
        user_step "$(ours "$step")"
        count=$((count + 1))
    done < <(blocks "$source/docs/packaging.md" "### Checking the image's signature")
    ((count == 3)) || fail "docs/packaging.md's \"Checking the image's signature\" has $count sh blocks, not its three"
    user_step "$(ours "$verify"$'\n'"$run")"
    [ "$(grep -cx 'Hello world 123' "$dest/step.out")" = "$(wc -l <<<"$run")" ] ||
        fail "the README's lines do not run greet by each engine: $(cat "$dest/step.out")"
    jq -e '.transports.docker["registry.example.net/kept"] == [{"type": "reject"}] and .default == [{"type": "reject"}]' \
        "$policy" >/dev/null || fail "the steps lost the user's own policy entry, or do not reject by default: $(cat "$policy")"
    local after
    after=$(jq -c --arg r "$repository" --arg m "$mirror" \
        'del(.default, .transports.docker["registry.example.net/kept"], .transports.docker[$r], .transports.docker[$m])' "$policy")
    [ "$after" = "$before" ] || fail "the steps changed the user's policy beyond greet's entries and its default: $(cat "$policy")"
    echo "the README's lines and docs/packaging.md's $count blocks work as written; the policy rejects by default" \
        "and keeps the user's own entry"

    # docs/packaging.md's SBOM and provenance, read as written: the archive's.
    count=0
    while IFS= read -r -d '' step; do
        user_step "$(ours "$step")"
        count=$((count + 1))
    done < <(blocks "$source/docs/packaging.md" "### Reading the image's SBOM and provenance")
    ((count == 1)) || fail "docs/packaging.md's \"Reading the image's SBOM and provenance\" has $count sh blocks, not one"
    local kind layer
    for kind in spdxjson:0 slsaprovenance1:1; do
        layer=$(jq -r --arg d "$(jq -r --arg m "$machine" '.manifests[] | select(.platform.architecture == $m) | .digest' \
            "$blobs/${index#sha256:}")" \
            '.manifests[] | select(.annotations."vnd.docker.reference.digest" == $d) | .digest | ltrimstr("sha256:")' "$blobs/${index#sha256:}")
        layer=$(jq -r --argjson l "${kind#*:}" '.layers[$l].digest | ltrimstr("sha256:")' "$blobs/$layer")
        jq -e --slurpfile s "$blobs/$layer" '. == $s[0].predicate' "$dest/user/greet-$machine.${kind%:*}.json" >/dev/null ||
            fail "docs/packaging.md's block reads a ${kind%:*} that is not the archive's: $(head -c 300 "$dest/user/greet-$machine.${kind%:*}.json")"
    done
    echo "docs/packaging.md's block reads the $machine SBOM and provenance, checked by cosign, as the archive has them"

    # Every manifest has its signature, and the retag passes.
    local digest
    for digest in $(jq -r '.manifests[].digest' "$blobs/${index#sha256:}"); do
        cosign verify --key "$dest/user/greet.pub" --insecure-ignore-tlog=true "$repository@$digest" >"$dest/out" 2>&1 ||
            fail "cosign verify refuses the manifest $digest: $(cat "$dest/out")"
    done
    out=$(skopeo copy --quiet --all --src-tls-verify=false "docker://$repository:$tag" "dir:$dest/all" 2>&1) ||
        fail "skopeo copy --all, under the policy, refuses a platform: $out"
    out=$(podman pull --quiet "$repository:retagged" 2>&1) || fail "podman pull refuses the retag: $out"
    echo "cosign verify takes each of the $manifests manifests; skopeo copy --all and the retag pass the policy"

    # What runs is what was checked: the tags moved to an unsigned image
    # once the README's lines have taken and checked the digest, their run
    # line runs the checked one.
    local checked changed altered moved
    user_step "$(ours "$verify")"$'\n''echo "$digest"'
    checked=$(tail -n 1 "$dest/step.out")
    [ "$checked" = "$index" ] || fail "the README's digest line takes $checked, not the index $index"
    changed=$(put_blob "$work/blobs/sha256" "$(jq -c '.annotations."org.opencontainers.image.description" += " (altered)"' "$blobs/$first")")
    altered=$(jq -c --arg d "sha256:$changed" --argjson s "$(stat -c %s "$work/blobs/sha256/$changed")" \
        '.manifests[0].digest = $d | .manifests[0].size = $s' "$blobs/${index#sha256:}")
    push_index "$altered" "$repository:$tag"
    moved=$pushed
    quiet skopeo --policy "$dest/accept.json" copy --quiet --all --preserve-digests --src-tls-verify=false \
        --dest-tls-verify=false "docker://$repository:$tag" "docker://$repository:latest"
    podman rmi --all --force >/dev/null 2>&1 || true
    [ -z "$docker" ] || docker image ls --quiet | sort -u | xargs -r docker rmi --force >/dev/null
    digest=$checked user_step "$(ours "$run")"
    [ "$(grep -cx 'Hello world 123' "$dest/step.out")" = "$(wc -l <<<"$run")" ] ||
        fail "the README's run lines do not run greet by each engine: $(cat "$dest/step.out")"
    [ "$(podman images --digests --format '{{.Digest}}' | sort -u)" = "$checked" ] ||
        fail "with the tags moved to $moved, the README's podman run line ran $(podman images --digests --format '{{.Digest}}')"
    [ -z "$docker" ] || [ "$(docker image ls --digests --format '{{.Digest}}' | sort -u)" = "$checked" ] ||
        fail "with the tags moved to $moved, the README's docker run line ran $(docker image ls --digests --format '{{.Digest}}')"
    echo "the tags moved to an unsigned image after the check: the README's run lines (${docker:+docker, }podman) run the checked $checked"

    # The signed image, signatures and all, copied under another repository:
    # cosign alone takes it, the README's lines do not.
    local copy=127.0.0.1:$port/copy/greet
    quiet "${mirrored[@]}" "docker://$repository@$index" "docker://$copy:$tag"
    cosign verify --key "$dest/user/greet.pub" --insecure-ignore-tlog=true "$copy@$index" >"$dest/out" 2>&1 ||
        fail "cosign verify alone refuses the signed copy, which the README's jq was to refuse: $(cat "$dest/out")"
    refused "signed, copied under another repository name (cosign alone takes it)" "$copy"
    # Unsigned, under a name the policy does not list.
    quiet skopeo --policy "$dest/accept.json" copy --quiet --all --preserve-digests --remove-signatures \
        --src-tls-verify=false --dest-tls-verify=false "docker://$repository@$index" "docker://127.0.0.1:$port/unlisted/greet:$tag"
    refused "unsigned, under a name the policy does not list" "127.0.0.1:$port/unlisted/greet"

    # Another index of signed manifests under the signed tag: its first
    # platform's entry another platform's manifest where the index has
    # one, and the older release's; then the older release's signed index.
    # podman's policy checks the manifest it takes, not the index.
    local other what
    for what in platform older; do
        case $what in
            platform) other=$(jq -r '[.manifests[] | select(.platform.os != "unknown") | .digest][1] // empty' "$blobs/${index#sha256:}")
                [ -n "$other" ] || continue
                what="$(jq -r --arg d "$other" '.manifests[] | select(.digest == $d) | .platform.architecture' "$blobs/${index#sha256:}") platform" ;;
            older) other=sha256:$old_manifest what="older release" ;;
        esac
        push_index "$(jq -c --arg d "$other" --argjson s "$(stat -c %s "$work/blobs/sha256/${other#sha256:}")" \
            '.manifests[0].digest = $d | .manifests[0].size = $s' "$blobs/${index#sha256:}")" "$repository:$tag"
        POLICY=takes refused "unsigned, its $(jq -r '.manifests[0].platform.architecture' "$blobs/${index#sha256:}") entry the $what's signed manifest"
    done
    quiet skopeo --policy "$dest/accept.json" copy --quiet --all --preserve-digests --src-tls-verify=false \
        --dest-tls-verify=false "docker://$repository@sha256:$old_index" "docker://$repository:$tag"
    POLICY=takes refused "the older release's signed index under $tag"

    # Altered: under the signed tag, an index whose first platform's manifest
    # has one annotation changed, the signed ones' signatures beside them.
    local from
    push_index "$altered" "$repository:$tag"
    for from in "${index#sha256:}:${moved#sha256:}" "$first:$changed"; do
        quiet skopeo --policy "$dest/accept.json" copy --quiet --preserve-digests --src-tls-verify=false --dest-tls-verify=false \
            "docker://$repository:sha256-${from%%:*}.sig" "docker://$repository:sha256-${from#*:}.sig"
    done
    refused "altered, with the signed one's signatures"

    # The signed image again, and then its signatures deleted.
    quiet skopeo --policy "$dest/accept.json" copy --quiet --all --preserve-digests --dest-tls-verify=false \
        "oci:$dest/layout:greet:$tag" "docker://$repository:$tag"
    quiet cosign verify --key "$dest/user/greet.pub" --insecure-ignore-tlog=true "$repository:$tag"
    for digest in $index $(jq -r '.manifests[].digest' "$blobs/${index#sha256:}"); do
        quiet skopeo delete --tls-verify=false "docker://$repository:${digest/:/-}.sig"
    done
    refused "unsigned (the same image, its signatures deleted)"

    # Signed by another key, one skopeo made.
    printf 'other-password' >"$dest/other-password"
    (cd "$dest" && quiet skopeo generate-sigstore-key --output-prefix other --passphrase-file "$dest/other-password")
    local platform
    platform=$(jq -r '[.manifests[] | select(.platform.os != "unknown")][0].digest' "$blobs/${index#sha256:}")
    ! cosign verify-attestation --key "$dest/other.pub" --insecure-ignore-tlog=true --type spdxjson \
        "$repository@$platform" >/dev/null 2>&1 || fail "cosign verify-attestation takes the SBOM with a key that did not attest it"
    out=$(COSIGN_PASSWORD=other-password publish_with "$repository" -DGREET_SIGSTORE_KEY="$dest/other.private") ||
        fail "publish with skopeo's key failed: $out"
    # Read by cosign once that key has attested it: the key, not its format, refused it.
    cosign verify-attestation --key "$dest/other.pub" --insecure-ignore-tlog=true --type spdxjson \
        "$repository@$platform" >"$dest/out" 2>&1 || fail "cosign verify-attestation refuses skopeo's key's own SBOM: $(cat "$dest/out")"
    refused "signed by another key"

    # Bad sigstore keys: each stops publish with one line, and no tag is left.
    local what key
    for what in missing wrong-password not-a-key; do
        key=$dest/user/greet.key
        case $what in
            missing) key=$dest/user/none.key ;;
            wrong-password) export COSIGN_PASSWORD=wrong ;;
            not-a-key) key=$dest/user/greet.pub ;;
        esac
        ! out=$(publish_with "$repository-$what" -DGREET_SIGSTORE_KEY="$key") || fail "publish: a $what key passed: $out"
        COSIGN_PASSWORD=check-password
        [ "$(grep -c '^publish stopped: ' <<<"$out")" = 1 ] || fail "publish: a $what key gave no one line: $out"
        ! skopeo inspect --raw --tls-verify=false "docker://$repository-$what:latest" >/dev/null 2>&1 ||
            fail "publish: a $what key left a tag in the registry"
        echo "$what key: $(grep '^publish stopped: ' <<<"$out" | cut -c1-140)"
    done
    echo "the sigstore check took $((SECONDS - started)) s"
}

case ${1:-} in
    --here) check "$2" "$3" ;;
    *)
        why="this machine's skopeo cannot sign with sigstore or it has no cosign (Debian 13's have)"
        signs_here || kept_root_usable "$why"
        if [ "${1:-}" = --archive ]; then
            archive=$2 source=$3
        else
            build=$(cd "$1" && pwd)
            kept_roots=$build/roots
            source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
            archive=$dest/greet-$(cache_value "$build" CMAKE_PROJECT_VERSION)-oci.tar
            for tool in skopeo umoci jq; do
                command -v $tool >/dev/null || skip "the image is made with $tool (Debian's $tool package)"
            done
            # With its SBOM and provenance attached, from this machine's build-info lines.
            command -v dpkg-query >/dev/null || skip "no dpkg-query to write the build-info lines of the image's SBOM with"
            quiet cmake -DNAME="$(cache_value "$build" GREET_ARCH)" -DBUILD="$build" -DPROGRAMS=cmake,gzip \
                -DOUTPUT="$dest/buildinfo" -P "$source/release/buildinfo.cmake"
            quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -DATTESTATIONS="$dest/attestations" \
                -DBUILDINFO="$dest/buildinfo" -P "$source/release/image.cmake"
        fi
        if signs_here; then
            [ "$(id -u)" -ne 0 ] || need_mount_namespace "podman, checking the image's signatures as root,"
            own_containers bash "$0" --here "$archive" "$source"
        else
            # The root sees the scratch folder, the archive in it.
            cp "$archive" "$dest/image.tar"
            in_kept_root "$source" "$why" bash "$source/tests/delivery/sigstore.sh" --here "$dest/image.tar" "$source"
        fi
        ;;
esac
