#!/usr/bin/env bash
# Publishing the image to a registry, release/publish.cmake, against Debian's
# docker-registry on this machine (127.0.0.1 only, in the scratch folder):
#   publish.sh BUILD_DIR                      (the image of one build folder)
#   publish.sh --archive ARCHIVE SOURCE_DIR   (a release's archive, every platform)
# The push is signed with a throwaway gpg key; a containers policy that
# requires the key takes the image and refuses an unsigned or altered one.
# Bad input stops the command with one line and pushes nothing. As root, a
# dockerd of the check's own runs the README's docker lines: the digest
# taken once runs, whatever the tags name by then.
# Exit status 77: skipped, no docker-registry, skopeo or gpg; or, after every
# other check, not root for dockerd.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/engines.sh"
source "$(dirname "$0")/registry.sh"
# The release's skopeo (publish.cmake) keeps its blob cache where skopeo() has it.
[ "$(id -u)" -ne 0 ] || export _CONTAINERS_ROOTLESS_UID=65534

# The registry, the gpg agent and the engines go with the scratch folder,
# however the check ends.
trap 'stop_registry; stop_engines; [ -z "${GNUPGHOME:-}" ] || gpgconf --kill gpg-agent 2>/dev/null;
    chmod -R u+w "$dest" 2>/dev/null; rm -rf "$dest"' EXIT

# Pushes the archive with the publish command, then takes every platform
# back by its digest: the index, each manifest and each blob are the
# archive's to the byte, and each platform's greet runs, the foreign ones
# under their qemu-user.
publish() {
    local archive=$1 source=$2
    mkdir "$dest/layout"
    tar -xf "$archive" -C "$dest/layout"
    local blobs=$dest/layout/blobs/sha256 index tag
    index=$(jq -r '.manifests[0].digest' "$dest/layout/index.json")
    tag=$(jq -r '.manifests[0].annotations."org.opencontainers.image.ref.name" | ltrimstr("greet:")' "$dest/layout/index.json")

    local port fpr
    start_registry
    local repository=127.0.0.1:$port/greet
    signing_key
    local out manifests
    out=$(cmake -DREGISTRY="$repository" -DARCHIVE="$archive" -DTLS_VERIFY=OFF -DGREET_SIGNING_KEY="$fpr" \
        -DSIGNATURES="$dest/signatures" -P "$source/release/publish.cmake" 2>&1) || fail "publish failed: $out"
    # Its line counts the index's manifests, each signed; the index is not one of them.
    manifests=$(jq '.manifests | length' "$blobs/${index#sha256:}")
    grep "and its $manifests manifests with $fpr" <<<"$out" >/dev/null ||
        fail "publish's line does not say the index's $manifests manifests were signed: $out"
    local name
    for name in "$tag" latest; do
        skopeo inspect --raw --tls-verify=false "docker://$repository:$name" >"$dest/index" ||
            fail "the registry has no greet:$name"
        cmp -s "$dest/index" "$blobs/${index#sha256:}" || fail "the registry's greet:$name is not the archive's index"
    done
    skopeo inspect --raw --tls-verify=false "docker://$repository@$index" | cmp -s - "$dest/index" ||
        fail "the registry's $index is not the archive's index"

    local host digest platform arch pulled blob count=0
    host=$(arch_find processor "$(uname -m)")
    while read -r digest platform; do
        arch=$(arch_find oci "$platform")
        [ -n "$arch" ] || fail "the index's platform $platform is no architecture of the table"
        pulled=$dest/pulled/$arch
        mkdir -p "$pulled"
        skopeo copy --quiet --preserve-digests --src-tls-verify=false "docker://$repository@$digest" "dir:$pulled" ||
            fail "$arch: skopeo cannot take $repository@$digest back"
        cmp -s "$pulled/manifest.json" "$blobs/${digest#sha256:}" || fail "$arch: the manifest came back changed"
        for blob in $(jq -r '(.config, .layers[]).digest | ltrimstr("sha256:")' "$pulled/manifest.json"); do
            cmp -s "$pulled/$blob" "$blobs/$blob" || fail "$arch: blob $blob came back changed"
        done
        mkdir "$pulled/root"
        tar -xzf "$pulled/$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$pulled/manifest.json")" -C "$pulled/root"
        local run=()
        [ "$arch" = "$host" ] || run=("$(arch_qemu_user "$arch")")
        greets "${run[@]}" "$pulled/root/greet"
        echo "$arch ($platform): $repository@$digest came back byte for byte; its greet greets${run:+ under $run}"
        count=$((count + 1))
    done < <(jq -r '.manifests[] | select(.platform.os != "unknown") | "\(.digest) \(.platform.architecture)\(if .platform.variant then "/" + .platform.variant else "" end)"' "$dest/index")
    ((count > 0)) || fail "the index names no platform"
    echo "published as $repository:$tag and :latest, $index: the index and every platform ($count)"
    signed_only "$archive" "$source" "$repository" "$tag" "$index"
    bad_input "$archive" "$source" "$repository"
    in_docker "$repository" "$host" "$source" "$tag" "$index"
}

# A throwaway gpg key in a keyring of the check's own; sets fpr.
signing_key() {
    export GNUPGHOME=$dest/gnupg
    mkdir -m 0700 "$GNUPGHOME"
    fpr=$(new_key 'greet image check <check@example.invalid>')
    gpg --batch --export "$fpr" >"$dest/key.gpg"
}

# As a user who trusts only the key: policy.json requires it for the
# registry, registries.d finds the signatures where the publisher put them.
# The signed image is taken; an unsigned one, and one whose manifest is not the
# one signed (given the signature of the signed one), are refused.
signed_only() {
    local archive=$1 source=$2 repository=$3 tag=$4 index=$5
    mkdir "$dest/trust" "$dest/trust/registries.d"
    jq -n --arg r "${repository%/*}" --arg k "$dest/key.gpg" '{default: [{type: "reject"}],
        transports: {docker: {($r): [{type: "signedBy", keyType: "GPGKeys", keyPath: $k}]}}}' >"$dest/trust/policy.json"
    printf 'docker:\n  %s:\n    lookaside: file://%s\n' "${repository%/*}" "$dest/signatures" \
        >"$dest/trust/registries.d/greet.yaml"
    local trust=(skopeo --policy "$dest/trust/policy.json" --registries.d "$dest/trust/registries.d")
    local out
    out=$("${trust[@]}" copy --quiet --all --src-tls-verify=false "docker://$repository:$tag" "dir:$dest/trust/signed" 2>&1) ||
        fail "the policy that requires the key refuses the signed image: $out"
    "${trust[@]}" copy --quiet --all --src-tls-verify=false "docker://$repository:latest" "dir:$dest/trust/signed-all" \
        >"$dest/out" 2>&1 || fail "the policy that requires the key refuses the signed latest, every platform: $(cat "$dest/out")"
    # Unsigned: the same archive pushed without a key, to another repository.
    quiet cmake -DREGISTRY="${repository}-unsigned" -DARCHIVE="$archive" -DTLS_VERIFY=OFF -P "$source/release/publish.cmake"
    ! out=$("${trust[@]}" copy --quiet --all --src-tls-verify=false "docker://${repository}-unsigned:$tag" "dir:$dest/trust/unsigned" 2>&1) ||
        fail "the policy that requires the key takes an unsigned image"
    # Altered: the registry serves, under the signed tag, an index whose
    # first platform's manifest has one annotation changed, and beside each
    # the signature of the one it replaces.
    local altered=$dest/altered blobs first changed new
    cp -r "$dest/layout" "$altered"
    blobs=$altered/blobs/sha256
    first=$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$blobs/${index#sha256:}")
    changed=$(put_blob "$blobs" "$(jq -c '.annotations."org.opencontainers.image.description" += " (altered)"' "$blobs/$first")")
    new=$(put_blob "$blobs" "$(jq -c --arg d "sha256:$changed" --argjson s "$(stat -c %s "$blobs/$changed")" \
        '.manifests[0].digest = $d | .manifests[0].size = $s' "$blobs/${index#sha256:}")")
    jq -c --arg d "sha256:$new" --argjson s "$(stat -c %s "$blobs/$new")" '.manifests[0].digest = $d | .manifests[0].size = $s' \
        "$dest/layout/index.json" >"$altered/index.json"
    skopeo copy --quiet --all --preserve-digests --dest-tls-verify=false "oci:$altered:greet:$tag" \
        "docker://$repository:$tag" >/dev/null || fail "skopeo cannot push the altered index"
    local from to
    for from in "${index#sha256:}:$new" "$first:$changed"; do
        to=$dest/signatures/${repository#*/}@sha256=${from#*:}
        mkdir -p "$to"
        cp "$dest/signatures/${repository#*/}@sha256=${from%%:*}/signature-1" "$to/"
    done
    ! out=$("${trust[@]}" copy --quiet --all --src-tls-verify=false "docker://$repository:$tag" "dir:$dest/trust/altered" 2>&1) ||
        fail "the policy that requires the key takes an altered image with the signed one's signatures"
    # A policy that does not parse stops skopeo, saying so in one line.
    echo '{"default": [' >"$dest/trust/broken.json"
    ! out=$(skopeo --policy "$dest/trust/broken.json" copy --quiet --src-tls-verify=false "docker://$repository:$tag" \
        "dir:$dest/trust/broken" 2>&1) || fail "skopeo takes an image under a policy that does not parse"
    [ "$(wc -l <<<"$out")" = 1 ] && [[ $out == *policy* ]] || fail "a policy that does not parse: $out"
    echo "signed by the key: a policy that requires it takes the image and refuses an unsigned and an altered one;" \
        "one that does not parse stops skopeo"
}

# Each stops the publish command with one line and a non-zero status, and
# the registry gains no tag: a truncated archive, a key gpg lacks, a sigstore
# key for an old skopeo, a registry that is down.
bad_input() {
    local archive=$1 source=$2 repository=$3 out what
    head -c "$(($(stat -c %s "$archive") / 2))" "$archive" >"$dest/truncated.tar"
    local whats=(truncated missing-key)
    # A skopeo older than 1.10 (Debian 12's) cannot sign with a sigstore key:
    # publish says so rather than pushing unsigned (the sigstore check runs
    # where it can).
    local version
    version=$(skopeo --version | grep -o '[0-9][0-9.]*' | head -n 1)
    [ "$(printf '%s\n' 1.10 "$version" | sort -V | head -n 1)" = 1.10 ] || whats+=(old-skopeo)
    printf 'not read: skopeo cannot sign with it\n' >"$dest/sigstore.key"
    for what in "${whats[@]}" down; do
        local args=(-DREGISTRY="$repository-$what" -DARCHIVE="$archive" -DTLS_VERIFY=OFF)
        case $what in
            truncated) args=(-DREGISTRY="$repository-$what" -DARCHIVE="$dest/truncated.tar" -DTLS_VERIFY=OFF) ;;
            missing-key) args+=(-DGREET_SIGNING_KEY=0123456789ABCDEF0123456789ABCDEF01234567 -DSIGNATURES="$dest/no-signatures") ;;
            old-skopeo) args+=(-DGREET_SIGSTORE_KEY="$dest/sigstore.key") ;;
            down) stop_registry ;;
        esac
        ! out=$(cmake "${args[@]}" -P "$source/release/publish.cmake" 2>&1) || fail "publish: $what input passed: $out"
        [ "$(grep -c '^publish stopped: ' <<<"$out")" = 1 ] || fail "publish: $what input gave no one line: $out"
        [ "$what" = down ] || ! skopeo inspect --raw --tls-verify=false "docker://$repository-$what:latest" >/dev/null 2>&1 ||
            fail "publish: $what input left a tag in the registry"
        echo "$what: $(grep '^publish stopped: ' <<<"$out" | cut -c1-120)"
    done
    [ ! -e "$dest/no-signatures" ] || fail "publish: a missing key left a signatures folder"
}

# The README's registry lines with Docker: the digest taken once, then the
# tags moved to an unsigned image (the altered one of signed_only), then
# docker run by that digest, which must run the index taken, where docker
# pull by the tag takes the moved one. The cosign line between them is the
# sigstore check's, which has cosign. Docker takes the registry over plain
# HTTP on 127.0.0.1; skopeo is told to. Root only: dockerd runs as root.
in_docker() {
    local repository=$1 host=$2 source=$3 tag=$4 index=$5
    [ "$(id -u)" -eq 0 ] || skip "dockerd runs as root only: docker pull not tried; everything else passed"
    command -v dockerd >/dev/null && command -v containerd >/dev/null ||
        skip "no dockerd or containerd (tools/setup daemons installs docker.io and containerd): docker pull not tried; everything else passed"
    local take run
    take=$(grep '^digest=\$(skopeo inspect ' "$source/README.md") || fail "the README gives no digest=\$(skopeo inspect ...) line"
    run=$(grep '^docker run .*REGISTRY/greet@\$digest' "$source/README.md") || fail "the README gives no docker run line by the digest"
    # The registry stopped for the bad input: back on its port, its storage kept.
    start_registry
    repository=127.0.0.1:$port/greet
    need_engines docker dockerd containerd ctr runc
    start_dockerd
    quiet skopeo copy --quiet --all --preserve-digests --dest-tls-verify=false "oci:$dest/layout:greet:$tag" "docker://$repository:$tag"
    local mine out checked moved name first options=--tls-verify=false
    mine=$(jq -e --arg h "linux/$(arch_field "$host" oci)" '[.manifests[].platform | "\(.os)/\(.architecture)\(if .variant then "/" + .variant else "" end)"] |
        index($h)' "$dest/index") || mine=
    # skopeo inspect reads the configuration of the machine's platform: a
    # cross build's image has another one alone.
    first=$(jq -r '[.manifests[] | select(.platform.os != "unknown")][0].platform |
        "\(.os)/\(.architecture)\(if .variant then "/" + .variant else "" end)"' "$dest/index")
    [ -n "$mine" ] || options+=" --override-arch $(cut -d/ -f2 <<<"$first")"
    take=${take//REGISTRY\/greet/$repository} run=${run//REGISTRY\/greet/$repository}
    take=${take//1.0.0/$tag}
    checked=$(bash -euo pipefail -c "${take//skopeo inspect /skopeo inspect $options }"$'\n''echo "$digest"' 2>&1) ||
        fail "the README's line fails: $take: $checked"
    [ "$checked" = "$index" ] || fail "the README's digest line takes $checked, not the index $index"
    for name in "$tag" latest; do
        quiet skopeo copy --quiet --all --preserve-digests --dest-tls-verify=false "oci:$dest/altered:greet:$tag" "docker://$repository:$name"
    done
    moved=sha256:$(skopeo inspect --raw --tls-verify=false "docker://$repository:latest" | sha256sum | cut -d' ' -f1)
    [ "$moved" != "$checked" ] || fail "the tags were not moved"
    if [ -n "$mine" ]; then
        # The pull's own lines go to standard error: standard output is greet's alone.
        digest=$checked bash -euo pipefail -c "${run%%#*}" >"$dest/out" 2>"$dest/err" ||
            fail "the README's line fails: $run: $(cat "$dest/err")"
        printf 'Hello world 123\n' | cmp -s - "$dest/out" || fail "the README's line wrote $(od -c "$dest/out"): $run"
        out="docker run by it prints the line"
    else
        # Another machine's platform runs only where binfmt_misc has its emulator (binfmt.sh).
        quiet docker pull --quiet --platform "$first" "$repository@$checked"
        out="docker pulls it (another platform's, not run here)"
    fi
    [ "$(docker image ls --digests --format '{{.Digest}}' "$repository")" = "$checked" ] ||
        fail "docker holds $(docker image ls --digests --format '{{.Digest}}' "$repository" | tr '\n' ' '), not the index taken, $checked"
    # By the tag, as before, docker takes what the tag names by then.
    quiet docker pull --quiet --platform "$(docker image inspect --format '{{.Os}}/{{.Architecture}}{{with .Variant}}/{{.}}{{end}}' "$repository@$checked")" "$repository"
    docker image ls --digests --format '{{.Digest}}' "$repository" | grep -x "$moved" >/dev/null ||
        fail "docker pull $repository did not take the moved tag's $moved"
    stop_engines
    same_network
    echo "the README's lines: the digest taken once, $checked; with both tags then moved to an unsigned image, $out;" \
        "docker pull by the tag takes the moved one; dockerd stopped"
}

for tool in docker-registry skopeo jq gpg gpg-agent gpgconf; do
    command -v $tool >/dev/null || skip "the publish check needs $tool (Debian's $tool package)"
done
image_arguments "$@"
publish "$archive" "$source"
