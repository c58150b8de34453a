#!/usr/bin/env bash
# Each platform's SBOM and provenance, as files and attached to the image index:
#   attestation.sh BUILD_DIR                          (the image of one build folder)
#   attestation.sh --archive ARCHIVE DIR SOURCE_DIR   (a release: its archive, and DIR
#                                                      holding the SBOM, provenance and
#                                                      build-info files)
# The SBOM is SPDX 2.3 and names greet by the executable's digest and each
# library linked in with the build-info file's version; the provenance is an
# in-toto statement whose subjects are the platform's manifest and greet.
# Each is attached by an attestation manifest of platform unknown/unknown
# that names its platform's manifest, and skopeo still picks this machine's.
# Where the Debian release has an SPDX validator (its row of
# cmake/debian-releases.txt), every SBOM must pass it too, and a dangling
# reference must not.
# Exit status 77: no jq or skopeo, no validator the release has, or (for a
# build folder) no dpkg-query to write the build-info lines with.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../../tools/debian-releases.sh"

# An SBOM as SPDX's own tools read it; prints why it is refused. pyspdxtools
# parses the document and validates it whole, and says nothing when it is valid.
spdx_refuses() {
    [ -n "$validator" ] || return 0
    pyspdxtools --infile "$1" 2>&1 | grep -v '^$' || true
}

# The SBOM's versions against the build-info file's: greet's own, and each
# library's against the package whose archive was linked. Prints what differs.
sbom_differs() {
    local sbom=$1 buildinfo=$2 arch=$3 version=$4 name want got
    got=$(jq -r '.packages[] | select(.name == "greet") | .versionInfo' "$sbom")
    [ "$got" = "$version" ] || echo "greet is $got, not $version"
    while read -r name got; do
        case $name in
            greet) continue ;;
            musl) want=$(awk -v a="$arch" '$1 == a && $3 ~ /^musl-dev(:|$)/ { print $4 }' $buildinfo) ;;
            libgcc) want=$(awk -v a="$arch" '$1 == a && $3 ~ /^libgcc-[0-9]+-dev/ { print $4 }' $buildinfo) ;;
            glibc) want=$(awk -v a="$arch" '$1 == a && $3 ~ /^libc6-dev(:|$)/ { print $4 }' $buildinfo) ;;
            *) echo "$name is no library greet links" && continue ;;
        esac
        [ "$got" = "$want" ] || echo "$name is $got in the SBOM, $want in the build-info file"
    done < <(jq -r '.packages[] | "\(.name) \(.versionInfo)"' "$sbom")
}

attestations() {
    local archive=$1 files=$2 source=$3 buildinfo=$4 libc=$5
    local layout=$dest/layout
    mkdir "$layout"
    tar -xf "$archive" -C "$layout"
    local blobs=$layout/blobs/sha256 index version
    index=$blobs/$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$layout/index.json")
    version=$(jq -r '.manifests[0].annotations."org.opencontainers.image.ref.name" | ltrimstr("greet:")' "$layout/index.json")
    local digest platform arch count=0
    while read -r digest platform; do
        arch=$(arch_find oci "$platform")
        [ -n "$arch" ] || fail "the index's platform $platform is no architecture of the table"
        local attestation manifest layer exe
        attestation=$(jq -c --arg d "$digest" '[.manifests[] | select(.annotations."vnd.docker.reference.digest" == $d)]' "$index")
        jq -e 'length == 1 and .[0].platform == {architecture: "unknown", os: "unknown"}
            and .[0].annotations."vnd.docker.reference.type" == "attestation-manifest"' <<<"$attestation" >/dev/null ||
            fail "$arch: not one attestation manifest of platform unknown/unknown for $digest: $attestation"
        manifest=$blobs/$(jq -r '.[0].digest | ltrimstr("sha256:")' <<<"$attestation")
        jq -e '[.layers[] | .mediaType == "application/vnd.in-toto+json"] == [true, true]
            and [.layers[].annotations."in-toto.io/predicate-type"] == ["https://spdx.dev/Document", "https://slsa.dev/provenance/v1"]' \
            "$manifest" >/dev/null || fail "$arch: the attestation manifest holds $(cat "$manifest")"
        layer=$blobs/$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$blobs/${digest#sha256:}")
        mkdir "$dest/$arch"
        tar -xzf "$layer" -C "$dest/$arch"
        exe=$(sha256sum <"$dest/$arch/greet" | cut -d' ' -f1)

        local sbom=$files/greet-$version-$arch.spdx.json provenance=$files/greet-$version-$arch.provenance.json statement
        [ -f "$sbom" ] && [ -f "$provenance" ] || fail "$arch: no $(basename "$sbom") or $(basename "$provenance")"
        # The SBOM layer is the file as an in-toto statement about the manifest.
        statement=$blobs/$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$manifest")
        jq -e --arg d "${digest#sha256:}" --slurpfile s "$sbom" '._type == "https://in-toto.io/Statement/v1"
            and [.subject[].digest.sha256] == [$d] and .predicate == $s[0]' "$statement" >/dev/null ||
            fail "$arch: the SBOM layer is not $(basename "$sbom") about $digest"
        cmp -s "$blobs/$(jq -r '.layers[1].digest | ltrimstr("sha256:")' "$manifest")" "$provenance" ||
            fail "$arch: the provenance layer is not $(basename "$provenance")"

        # SPDX 2.3: the document's own fields, greet by its digest, what it links.
        jq -e --arg e "$exe" --arg libc "$libc" '.spdxVersion == "SPDX-2.3" and .dataLicense == "CC0-1.0" and .SPDXID == "SPDXRef-DOCUMENT"
            and (.documentNamespace | test("^https://")) and (.creationInfo.creators | length > 0)
            and (.creationInfo.created | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$"))
            and ([.packages[] | select(.name == "greet") | .checksums[] | select(.algorithm == "SHA256") | .checksumValue] == [$e])
            and ([.packages[] | .SPDXID | test("^SPDXRef-[A-Za-z0-9.-]+$")] | all)
            and ([.packages[] | select(.name == $libc)] | length == 1)
            and ([.relationships[] | select(.relationshipType == "STATIC_LINK") | .relatedSpdxElement] | sort)
                == ([.packages[] | select(.name != "greet") | .SPDXID] | sort)
            and ([.relationships[] | select(.relationshipType == "DESCRIBES") | .relatedSpdxElement] == .documentDescribes)' \
            "$sbom" >/dev/null || fail "$arch: the SBOM is not SPDX 2.3 of this greet and $libc: $(jq -c . "$sbom")"
        local differs refused
        differs=$(sbom_differs "$sbom" "$buildinfo" "$arch" "$version")
        [ -z "$differs" ] || fail "$arch: the SBOM and the build-info file differ: $differs"
        refused=$(spdx_refuses "$sbom")
        [ -z "$refused" ] || fail "$arch: pyspdxtools refuses the SBOM: $refused"

        # The provenance: SLSA v1 about the manifest and greet, from this
        # architecture's packages, each named with the build-info file's version.
        jq -e --arg d "${digest#sha256:}" --arg e "$exe" '._type == "https://in-toto.io/Statement/v1"
            and .predicateType == "https://slsa.dev/provenance/v1"
            and ([.subject[].digest.sha256] | sort) == ([$d, $e] | sort)
            and (.predicate.buildDefinition.buildType | test("^[a-z]+:"))
            and (.predicate.runDetails.builder.id | test("^[a-z]+:"))' "$provenance" >/dev/null ||
            fail "$arch: the provenance is no SLSA v1 statement about $digest and greet: $(jq -c . "$provenance")"
        [ "$(jq -r '.predicate.buildDefinition.resolvedDependencies[] | select(.name and (.uri // "" | startswith("pkg:deb/"))) |
            "\(.name) \(.uri | sub("^pkg:deb/debian/[^@]*@"; "") | sub("[?].*"; "") | gsub("%2B"; "+"))"' "$provenance" | sort)" = \
            "$(awk -v a="$arch" '$1 == a { print $3, $4 }' $buildinfo | sort)" ] ||
            fail "$arch: the provenance's packages are not the build-info file's"
        echo "$arch: SBOM (greet, $(jq -r '[.packages[] | select(.name != "greet") | "\(.name) \(.versionInfo)"] | join(", ")' "$sbom"))" \
            "and provenance, as files and attached to $digest"
        count=$((count + 1))
    done < <(jq -r '.manifests[] | select(.platform.os != "unknown") |
        "\(.digest) \(.platform.architecture)\(if .platform.variant then "/" + .platform.variant else "" end)"' "$index")
    ((count > 0)) || fail "the index names no platform"
    [ "$(jq '[.manifests[] | select(.platform.os == "unknown")] | length' "$index")" = $count ] ||
        fail "the index holds attestations for no platform"

    # A version that is not the build-info file's is found.
    local first=$files/greet-$version-$arch.spdx.json
    jq --arg libc "$libc" '(.packages[] | select(.name == $libc) | .versionInfo) |= . + "+other"' "$first" >"$dest/doctored.json"
    [ -n "$(sbom_differs "$dest/doctored.json" "$buildinfo" "$arch" "$version")" ] ||
        fail "an SBOM whose $libc is not the build-info file's passed"
    if [ -n "$validator" ]; then
        jq '.relationships[-1].relatedSpdxElement = "SPDXRef-Package-none"' "$first" >"$dest/dangling.json"
        [ -n "$(spdx_refuses "$dest/dangling.json")" ] || fail "pyspdxtools takes an SBOM that names no such package"
    fi
    # Engines still choose their platform, past the attestations.
    local host
    host=$(arch_find processor "$(uname -m)")
    if [ -f "$files/greet-$version-$host.spdx.json" ]; then
        skopeo inspect --raw "oci-archive:$archive" >/dev/null 2>&1 &&
            [ "$(skopeo inspect --format '{{.Architecture}}' "oci-archive:$archive" 2>/dev/null)" = "$(arch_field "$host" oci | cut -d/ -f1)" ] ||
            fail "skopeo inspect does not choose $host's image"
    fi
    echo "$count platforms: SBOM and provenance attached to each; a doctored version is caught"
    if [ -n "$validator" ]; then
        echo "pyspdxtools ($validator $(dpkg-query -W -f '${Version}' "$validator" 2>/dev/null)) validates every SBOM, and refuses a dangling reference"
    else
        echo "Debian ${host_release:-of an unknown release} has no SPDX validator in its archive: the SBOMs were checked by the rules above alone"
    fi
}

for tool in jq skopeo; do
    command -v $tool >/dev/null || skip "the attestation check needs $tool"
done
host_release=$(debian_host_release)
validator=
[ -z "$host_release" ] || validator=$(debian_field "$host_release" spdx-validator)
[ -z "$validator" ] || command -v pyspdxtools >/dev/null ||
    skip "the attestation check needs pyspdxtools, which Debian $host_release has in $validator"
if [ "${1:-}" = --archive ]; then
    attestations "$2" "$3" "$4" "$3/$(basename "$2" -oci.tar).buildinfo" musl
else
    command -v dpkg-query >/dev/null || skip "no dpkg-query to write the build-info lines with"
    build=$(cd "$1" && pwd)
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    arch=$(cache_value "$build" GREET_ARCH)
    quiet cmake -DNAME="$arch" -DBUILD="$build" -DPROGRAMS=cmake,gzip -DOUTPUT="$dest/buildinfo" \
        -P "$source/release/buildinfo.cmake"
    archive=$dest/greet-$(cache_value "$build" CMAKE_PROJECT_VERSION)-oci.tar
    quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -DATTESTATIONS="$dest/files" -DBUILDINFO="$dest/buildinfo" \
        -P "$source/release/image.cmake"
    attestations "$archive" "$dest/files" "$source" "$dest/buildinfo" "$(cache_value "$build" GREET_LIBC)"
fi
