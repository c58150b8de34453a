#!/usr/bin/env bash
# Each platform's SBOM and provenance, as files and attached to the image index:
#   attestation.sh BUILD_DIR                          (the image of one build folder)
#   attestation.sh --archive ARCHIVE DIR SOURCE_DIR   (a release: its archive, and DIR
#                                                      holding the SBOM, provenance and
#                                                      build-info files)
# The SBOM is SPDX 2.3 and names greet by the executable's digest, its
# supplier, its licence (the build's license file; in a release, each RPM's
# License, made from it) and each library linked in with the build-info
# file's version; the provenance is an in-toto statement whose subjects are the platform's
# manifest, each of its package files, and every greet that differs among
# the image and the packages. A release's own statement names the source
# archive, the source packages and the image archive. Every URI is one, with
# a scheme; the publisher's repository URL, where given, is the source and
# the index's org.opencontainers.image.source and .url, and where not, none
# of them is there.
# Each is attached by an attestation manifest of platform unknown/unknown
# that names its platform's manifest, and skopeo still picks this machine's.
# Where the Debian release has an SPDX validator (its row of
# cmake/debian-releases.txt), every SBOM must pass it too, and a dangling
# reference must not.
# Where it has in-toto's own Go library (the "in-toto validator" column),
# every statement, the SBOMs' layers among them, must pass its validator
# (statement.go), and one whose subject's digest is no SHA-256 must not.
# Exit status 77: no jq, skopeo, dpkg-deb, rpm2cpio or cpio (or, for a
# release, rpm), no validator the release has, or (for a build folder) no dpkg-query to write the
# build-info lines with, or what makes its packages (common.sh's packages).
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

# greet's licence in an SBOM against the build's license file (what the link
# put in, as the RPM's License tag says it): prints what differs.
licence_differs() {
    local got
    got=$(jq -r '[.packages[] | select(.name == "greet") | .licenseConcluded, .licenseDeclared] | unique | join(" | ")' "$1")
    [ "$got" = "$2" ] || echo "greet's licence is $got in the SBOM, $2 in the build's license file"
}

# The in-toto statements in-toto's own library refuses, each with why.
statements_refused() {
    [ -n "$statement_validator" ] || return 0
    "$statement_validator" "$@" || true
}

# What in an in-toto statement should be a URI and is none: each resolved
# dependency's uri, the types and the builder's id, which must have a scheme
# and no space (git+greet@COMMIT has no scheme).
not_uris() {
    jq -r '[._type, .predicateType, .predicate.buildDefinition.buildType, .predicate.runDetails.builder.id,
        (.predicate.buildDefinition.resolvedDependencies[]? | .uri // empty)][] |
        select(test("^[A-Za-z][A-Za-z0-9+.-]*:[^[:space:]<>\"{}|^`\\\\]+$") | not)' "$1"
}

# The purls that break the purl rules, one a line, of the purls on standard
# input: a type, a namespace where the type has one, and a name and version
# whose every character but A-Z a-z 0-9 . - _ ~ is percent-encoded (the
# version's ':' kept), in capitals, none needlessly; qualifiers key=value,
# keys lowercase and sorted, values encoded alike. A Debian package's (deb)
# is lowercase, of namespace debian, and names its distro. Where python3 has
# packageurl (python3-packageurl, which Debian 12 lacks), its parser must
# also write each one back unchanged.
bad_purls() {
    local purls purl keys part='([A-Za-z0-9._~-]|%[0-9A-F]{2})+' value='([A-Za-z0-9._~:-]|%[0-9A-F]{2})+'
    local needless='%(2[DE]|3[0-9]|4[1-9A-F]|5[0-9A]|5F|6[1-9A-F]|7[0-9A]|7E)'
    purls=$(cat)
    while IFS= read -r purl; do
        [ -n "$purl" ] || continue
        keys=$(sed -n 's/^[^?]*?//p' <<<"$purl" | tr '&' '\n' | sed 's/=.*//')
        if ! [[ $purl =~ ^pkg:[a-z][a-z0-9.+-]*(/$part)*/$part(@$value)?(\?[a-z][a-z0-9._-]*=$value(\&[a-z][a-z0-9._-]*=$value)*)?$ ]] ||
            [[ $purl =~ $needless ]] || [ "$keys" != "$(LC_ALL=C sort -u <<<"$keys")" ] ||
            { [[ $purl == pkg:deb/* ]] && ! [[ $purl =~ ^pkg:deb/debian/([a-z0-9.-]|%[0-9A-F]{2})+@[^?]+\?(.*\&)?distro=debian-[0-9]+(\&|$) ]]; }; then
            echo "$purl"
        fi
    done <<<"$purls"
    [ -z "$purl_parser" ] || python3 -c 'import sys
from packageurl import PackageURL
for purl in sys.stdin.read().split():
    try:
        if PackageURL.from_string(purl).to_string() != purl:
            print(purl)
    except ValueError:
        print(purl)' <<<"$purls"
}

# Every purl of an SBOM or provenance, one a line: the SBOM's packages'
# references, the provenance's resolved dependencies.
purls_of() {
    jq -r '(.packages[]?.externalRefs[]? | select(.referenceType == "purl") | .referenceLocator),
        (.predicate.buildDefinition.resolvedDependencies[]?.uri // empty | select(startswith("pkg:")))' "$@"
}

# The resolved dependencies a provenance names more than once.
twice() {
    jq -r '[.predicate.buildDefinition.resolvedDependencies[] | .uri // .name] | group_by(.)[] | select(length > 1)[0]' "$1"
}

# The greet inside a package file, by its SHA-256, unpacked by the format's
# own tools; nothing for the .ddeb.
greet_inside() {
    local package=$1 dir
    dir=$(mktemp -d)
    case $package in
        *.ddeb) ;;
        *.deb) dpkg-deb -x "$package" "$dir" ;;
        *.rpm) (cd "$dir" && rpm2cpio "$package" | cpio -id --quiet) ;;
        *.tar.gz) tar -xzf "$package" -C "$dir" ;;
    esac
    find "$dir" -path '*/usr/bin/greet' -type f -exec sha256sum {} + | cut -d' ' -f1
    rm -rf "$dir"
}

# The subjects a provenance should have, as sorted digests, against those it has:
# prints what is missing and what has no business there. Two files may have
# one digest (the orig tarball is the source archive); diff fails when they
# differ, which is no failure here: its lines say it.
subjects_differ() {
    local provenance=$1 want=$2
    { diff <(sort -u <<<"$want") <(jq -r '.subject[].digest.sha256' "$provenance" | sort -u) || true; } |
        sed -n 's/^< /missing: /p; s/^> /not made here: /p'
}

attestations() {
    local archive=$1 files=$2 source=$3 buildinfo=$4 libc=$5 url=$6 licence=$7
    local layout=$dest/layout
    mkdir "$layout"
    tar -xf "$archive" -C "$layout"
    local blobs=$layout/blobs/sha256 index version revision
    index=$blobs/$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$layout/index.json")
    revision=$(jq -r '.annotations."org.opencontainers.image.revision" // ""' "$index")
    # A release's archive says its URL itself, which the rest must then agree with.
    [ "$url" != - ] || url=$(jq -r '.annotations."org.opencontainers.image.source" // ""' "$index")
    version=$(jq -r '.manifests[0].annotations."org.opencontainers.image.ref.name" | ltrimstr("greet:")' "$layout/index.json")
    # The Debian packages' version: packaging/debian/changelog's newest, as the build reads it.
    local debian_version
    debian_version=$(cmake -DDEBIAN_CHANGELOG="$source/packaging/debian/changelog" -DVERSION="$version" \
        -P "$source/cmake/debian_changelog.cmake" 2>&1) || fail "the Debian packages' version: $debian_version"
    debian_version=$(sed -n 's/^-- greet //p' <<<"$debian_version")
    local digest platform arch count=0 want_licence
    while read -r digest platform; do
        arch=$(arch_find oci "$platform")
        [ -n "$arch" ] || fail "the index's platform $platform is no architecture of the table"
        local attestation manifest layer exe refused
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
        refused=$(statements_refused "$statement" "$provenance")
        [ -z "$refused" ] || fail "$arch: in-toto's validator refuses a statement: $refused"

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
        local differs
        differs=$(sbom_differs "$sbom" "$buildinfo" "$arch" "$version")
        [ -z "$differs" ] || fail "$arch: the SBOM and the build-info file differ: $differs"
        # A release's build folders are gone: each one's RPM's License says its license file.
        want_licence=$licence
        [ "$licence" != - ] ||
            want_licence=$(rpm -qp --qf '%{LICENSE}' "$files/greet-$version-1.$(arch_field "$arch" rpm).rpm" 2>/dev/null)
        differs=$(licence_differs "$sbom" "$want_licence")
        [ -z "$differs" ] || fail "$arch: $differs"
        refused=$(spdx_refuses "$sbom")
        [ -z "$refused" ] || fail "$arch: pyspdxtools refuses the SBOM: $refused"

        jq -e '[.packages[] | select(.name == "greet") | .supplier | test("^(Organization|Person): [^ ]")] == [true]' \
            "$sbom" >/dev/null || fail "$arch: the SBOM's greet has no supplier"

        # The provenance: SLSA v1 about the manifest, each package file and
        # each different greet, from this architecture's packages, each named
        # with the build-info file's version.
        jq -e '._type == "https://in-toto.io/Statement/v1" and .predicateType == "https://slsa.dev/provenance/v1"' \
            "$provenance" >/dev/null || fail "$arch: the provenance is no SLSA v1 statement: $(jq -c . "$provenance")"
        local want package packages=0
        want=$(printf '%s\n%s\n' "${digest#sha256:}" "$exe")
        for package in "$files/greet_${debian_version}_$arch.deb" "$files/greet-dbgsym_${debian_version}_$arch.ddeb" \
            "$files/greet-$version-1.$(arch_field "$arch" rpm).rpm" "$files/greet-$version-$arch.tar.gz"; do
            [ -f "$package" ] || fail "$arch: no $(basename "$package") beside its provenance"
            want+=$'\n'$(sha256sum <"$package" | cut -d' ' -f1)$'\n'$(greet_inside "$package")
            packages=$((packages + 1))
        done
        differs=$(subjects_differ "$provenance" "$(grep . <<<"$want")")
        [ -z "$differs" ] || fail "$arch: the provenance's subjects are not the manifest, the package files and each greet: $differs"
        differs=$(not_uris "$provenance")
        [ -z "$differs" ] || fail "$arch: the provenance has what is no URI: $differs"
        source_uri=$(jq -r '[.predicate.buildDefinition.resolvedDependencies[] | select(.digest.gitCommit) |
            "\(.digest.gitCommit)\(.uri // "" | if . == "" then "" else " \(.)" end)"][0] // ""' "$provenance")
        want=
        [ -z "$revision" ] || want="$revision${url:+ git+$url@$revision}"
        [ "$source_uri" = "$want" ] ||
            fail "$arch: the provenance's source is \"$source_uri\", not \"$want\" (commit, URL)"
        [ "$(jq -r '.predicate.buildDefinition.resolvedDependencies[] | select(.name and (.uri // "" | startswith("pkg:deb/"))) |
            "\(.name) \(.uri | sub("^pkg:deb/debian/[^@]*@"; "") | sub("[?].*"; "") | gsub("%2B"; "+"))"' "$provenance" | sort)" = \
            "$(awk -v a="$arch" '$1 == a { print $3, $4 }' $buildinfo | sort -u)" ] ||
            fail "$arch: the provenance's packages are not the build-info file's"
        differs=$(purls_of "$sbom" "$provenance" | bad_purls)
        [ -z "$differs" ] || fail "$arch: purls that break the purl rules: $differs"
        differs=$(twice "$provenance")
        [ -z "$differs" ] || fail "$arch: the provenance names a dependency twice: $differs"
        echo "$arch: SBOM (greet $want_licence, $(jq -r '[.packages[] | select(.name != "greet") | "\(.name) \(.versionInfo)"] | join(", ")' "$sbom"))" \
            "and provenance ($(jq '.subject | length' "$provenance") subjects: the manifest, $packages package files, each greet)," \
            "as files and attached to $digest"
        count=$((count + 1))
    done < <(jq -r '.manifests[] | select(.platform.os != "unknown") |
        "\(.digest) \(.platform.architecture)\(if .platform.variant then "/" + .platform.variant else "" end)"' "$index")
    ((count > 0)) || fail "the index names no platform"
    [ "$(jq '[.manifests[] | select(.platform.os == "unknown")] | length' "$index")" = $count ] ||
        fail "the index holds attestations for no platform"

    # The index names the publisher's repository where there is one, and makes none up.
    jq -e --arg u "$url" '[.annotations."org.opencontainers.image.source", .annotations."org.opencontainers.image.url"]
        == (if $u == "" then [null, null] else [$u, $u] end)' "$index" >/dev/null ||
        fail "the index's source and url annotations are not \"$url\": $(jq -c .annotations "$index")"

    # The subjects and URIs that are not this build's are caught: a package
    # file left out, a stray subject, a source with no scheme.
    local last=$files/greet-$version-$arch.provenance.json
    jq 'del(.subject[-1])' "$last" >"$dest/short.json"
    [ -n "$(subjects_differ "$dest/short.json" "$(jq -r '.subject[].digest.sha256' "$last")")" ] ||
        fail "a provenance without one of its subjects passed"
    jq '.subject[0].digest.sha256 = ("0" * 64)' "$last" >"$dest/stray.json"
    [ -n "$(subjects_differ "$dest/stray.json" "$(jq -r '.subject[].digest.sha256' "$last")")" ] ||
        fail "a provenance with a subject of no file passed"
    jq '.predicate.buildDefinition.resolvedDependencies[0].uri = "git+greet@0123abc"' "$last" >"$dest/schemeless.json"
    [ "$(not_uris "$dest/schemeless.json")" = "git+greet@0123abc" ] || fail "a source URI with no scheme passed"
    # Purls that break the rules, each caught; a dependency named twice too.
    local purl
    for purl in 'pkg:deb/debian/g++-12@12.2.0-14%2Bdeb12u1?distro=debian-12' \
        'pkg:deb/debian/g%2B%2B-12@12.2.0-14+deb12u1?distro=debian-12' \
        'pkg:deb/debian/g%2b%2b-12@12.2.0-14%2Bdeb12u1?distro=debian-12' \
        'pkg:deb/debian/gzip%2D@1.12-1?distro=debian-12' 'pkg:deb/Debian/gzip@1.12-1?distro=debian-12' \
        'pkg:deb/debian/gzip@1.12-1?arch=amd64' 'pkg:deb/debian/gzip@1.12-1?distro=debian-12&arch=amd64' \
        'pkg:deb/debian/gzip@1.12 1?distro=debian-12' 'deb/debian/gzip@1.12-1?distro=debian-12'; do
        [ -n "$(bad_purls <<<"$purl")" ] || fail "a purl that breaks the purl rules passed: $purl"
    done
    purl='pkg:deb/debian/g%2B%2B-12@1:12.2.0-14%2Bdeb12u1~bpo1?arch=amd64&distro=debian-12'
    [ -z "$(bad_purls <<<"$purl")" ] || fail "a purl by the rules was refused: $purl"
    jq '.predicate.buildDefinition.resolvedDependencies += [.predicate.buildDefinition.resolvedDependencies[-1]]' \
        "$last" >"$dest/twice.json"
    [ -n "$(twice "$dest/twice.json")" ] || fail "a provenance that names a dependency twice passed"
    if [ -n "$statement_validator" ]; then
        jq '.subject[0].digest.sha256 = "not-hex"' "$last" >"$dest/bad-subject.json"
        [ -n "$(statements_refused "$dest/bad-subject.json")" ] ||
            fail "in-toto's validator takes a statement whose subject's digest is no SHA-256"
    fi

    # A release's own statement: the source archive, the source packages and
    # the image archive, by their SHA-256.
    local whole=$files/greet-$version.provenance.json
    if [ -f "$files/greet-$version.tar.gz" ]; then
        [ -f "$whole" ] || fail "no $(basename "$whole") for the source archive, the source packages and the image archive"
        want=$(cd "$files" && sha256sum "greet-$version.tar.gz" greet_*.dsc greet_*.orig.tar.* greet_*.debian.tar.* \
            greet-*.src.rpm "$(basename "$archive")" | cut -d' ' -f1) || fail "the release lacks a source package"
        [ "$(wc -l <<<"$want")" = 6 ] || fail "not six source files and image archive: $want"
        differs=$(subjects_differ "$whole" "$want")
        [ -z "$differs" ] || fail "$(basename "$whole")'s subjects are not the source's and image's files: $differs"
        differs=$(not_uris "$whole")
        [ -z "$differs" ] || fail "$(basename "$whole") has what is no URI: $differs"
        differs=$(statements_refused "$whole")
        [ -z "$differs" ] || fail "in-toto's validator refuses $(basename "$whole"): $differs"
        differs=$(purls_of "$whole" | bad_purls)
        [ -z "$differs" ] || fail "$(basename "$whole"): purls that break the purl rules: $differs"
        differs=$(twice "$whole")
        [ -z "$differs" ] || fail "$(basename "$whole") names a dependency twice: $differs"
        echo "$(basename "$whole"): the source archive, 4 source package files and the image archive"
    fi

    # A version that is not the build-info file's is found.
    local first=$files/greet-$version-$arch.spdx.json
    jq --arg libc "$libc" '(.packages[] | select(.name == $libc) | .versionInfo) |= . + "+other"' "$first" >"$dest/doctored.json"
    [ -n "$(sbom_differs "$dest/doctored.json" "$buildinfo" "$arch" "$version")" ] ||
        fail "an SBOM whose $libc is not the build-info file's passed"
    jq '(.packages[] | select(.name == "greet") | .licenseDeclared) |= . + " AND ISC"' "$first" >"$dest/doctored.json"
    [ -n "$(licence_differs "$dest/doctored.json" "$want_licence")" ] ||
        fail "an SBOM whose greet's licence is not the build's passed"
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
    echo "$count platforms: SBOM and provenance attached to each; a doctored version and licence are caught"
    if [ -n "$purl_parser" ]; then
        echo "every purl follows the purl rules and comes back unchanged from packageurl-python's parser; no dependency is named twice"
    else
        echo "every purl follows the purl rules (no packageurl-python here: the rules alone); no dependency is named twice"
    fi
    if [ -n "$validator" ]; then
        echo "pyspdxtools ($validator $(dpkg-query -W -f '${Version}' "$validator" 2>/dev/null)) validates every SBOM, and refuses a dangling reference"
    else
        echo "Debian ${host_release:-of an unknown release} has no SPDX validator in its archive: the SBOMs were checked by the rules above alone"
    fi
    if [ -n "$statement_validator" ]; then
        echo "in-toto's Go library ($(dpkg-query -W -f '${Version}' golang-github-in-toto-attestation-dev 2>/dev/null))" \
            "validates every statement, and refuses a subject whose digest is no SHA-256"
    else
        echo "Debian ${host_release:-of an unknown release}: no in-toto validator in the table; the statements were checked by the rules above alone"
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
# in-toto's validator, built in the scratch folder from Debian's Go sources,
# as Debian builds Go packages (GOPATH, no module, no network).
statement_validator=
if [ -n "$host_release" ] && [ -n "$(debian_field "$host_release" in-toto-validator)" ]; then
    gocode=/usr/share/gocode/src/github.com/in-toto/attestation/go/v1
    command -v go >/dev/null && [ -d "$gocode" ] ||
        skip "the attestation check needs in-toto's Go library and Go, which Debian $host_release has in $(debian_field "$host_release" in-toto-validator)"
    statement_validator=$dest/statement
    quiet env GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$dest/go-cache" GOTOOLCHAIN=local GOPROXY=off \
        GOTELEMETRY=off GOFLAGS= go build -o "$statement_validator" "$(dirname "$0")/statement.go"
fi
# The purls are read by packageurl-python's parser too where python3 has it.
purl_parser=
! python3 -c 'import packageurl' 2>/dev/null || purl_parser=python3-packageurl
for tool in dpkg-deb rpm2cpio cpio; do
    command -v $tool >/dev/null || skip "the attestation check needs $tool to unpack the packages' greet"
done
if [ "${1:-}" = --archive ]; then
    command -v rpm >/dev/null || skip "the attestation check needs rpm to read the licence each build found off its RPM"
    attestations "$2" "$3" "$4" "$3/$(basename "$2" -oci.tar).buildinfo" musl - -
else
    command -v dpkg-query >/dev/null || skip "no dpkg-query to write the build-info lines with"
    build=$(cd "$1" && pwd)
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    arch=$(cache_value "$build" GREET_ARCH)
    quiet cmake -DNAME="$arch" -DBUILD="$build" -DPROGRAMS=cmake,gzip -DOUTPUT="$dest/buildinfo" \
        -P "$source/release/buildinfo.cmake"
    # The packages as the release makes them, in the scratch folder.
    (cd "$build" && quiet cpack -G TGZ -B "$dest/files")
    packages "$build"
    cp "$packages"/greet*.*deb "$packages"/greet-*.rpm "$dest/files/"
    archive=$dest/greet-$(cache_value "$build" CMAKE_PROJECT_VERSION)-oci.tar
    url=https://example.org/greet.git
    quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -DATTESTATIONS="$dest/files" -DBUILDINFO="$dest/buildinfo" \
        -DPACKAGES="$dest/files" -DSOURCE_URL="$url" -P "$source/release/image.cmake"
    attestations "$archive" "$dest/files" "$source" "$dest/buildinfo" "$(cache_value "$build" GREET_LIBC)" "$url" \
        "$(cat "$build/license")"
    # Without a URL the image names none; with one that is no URL, none is made.
    quiet cmake -DBUILDS="$build" -DARCHIVE="$dest/plain.tar" -P "$source/release/image.cmake"
    [ "$(tar -xOf "$dest/plain.tar" "blobs/sha256/$(tar -xOf "$dest/plain.tar" index.json | jq -r '.manifests[0].digest | ltrimstr("sha256:")')" |
        jq -c '[.annotations | keys[] | select(. == "org.opencontainers.image.source" or . == "org.opencontainers.image.url")]')" = "[]" ] ||
        fail "an image made with no source URL names one"
    ! cmake -DBUILDS="$build" -DARCHIVE="$dest/bad.tar" -DSOURCE_URL=git@example.org:greet.git \
        -P "$source/release/image.cmake" >/dev/null 2>&1 && [ ! -e "$dest/bad.tar" ] ||
        fail "an image was made with git@example.org:greet.git, no URL, as its source"
    echo "without a source URL the index names none; git@example.org:greet.git is refused before the image is made"
    # A publisher whose name holds a quote, a backslash and a tab is the SBOM's
    # supplier and the index's vendor as it stands, in documents jq reads.
    mkdir "$dest/quoted"
    cp -R "$source/release" "$source/cmake" "$source/packaging" "$source/changelog" "$dest/quoted/"
    name=$(printf 'The "greet" \\ developers\tof it')
    { printf 'name: %s\n' "$name" && grep -v '^name: ' "$source/packaging/publisher"; } >"$dest/quoted/packaging/publisher"
    quiet cmake -DBUILDS="$build" -DARCHIVE="$dest/quoted.tar" -DATTESTATIONS="$dest/quoted/out" \
        -DBUILDINFO="$dest/buildinfo" -P "$dest/quoted/release/image.cmake"
    supplier=$(jq -r '.packages[] | select(.name == "greet") | .supplier' "$dest"/quoted/out/*.spdx.json) ||
        fail "with a quote in the publisher's name the SBOM is no JSON"
    [ "$supplier" = "Organization: $name (greet@example.org)" ] || fail "the SBOM's supplier is \"$supplier\", not the publisher"
    index=blobs/sha256/$(tar -xOf "$dest/quoted.tar" index.json | jq -r '.manifests[0].digest | ltrimstr("sha256:")')
    vendor=$(tar -xOf "$dest/quoted.tar" "$index" | jq -r '.annotations["org.opencontainers.image.vendor"]') ||
        fail "with a quote in the publisher's name the image index is no JSON"
    [ "$vendor" = "$name" ] || fail "the index's vendor is \"$vendor\", not the publisher"
    echo "a publisher named $name is the SBOM's supplier and the index's vendor"
    # The whole release's statement, of two parts made with one package
    # (gzip): it names that package once, by a purl of the rules.
    quiet cmake -DNAME=source -DPROGRAMS=cmake,gzip -DOUTPUT="$dest/parts.buildinfo" -P "$source/release/buildinfo.cmake"
    quiet cmake -DNAME=image -DPROGRAMS=tar,gzip -DOUTPUT="$dest/image.buildinfo" -P "$source/release/buildinfo.cmake"
    cat "$dest/image.buildinfo" >>"$dest/parts.buildinfo"
    quiet cmake -DFILES="$archive" -DVERSION=check -DBUILDINFO="$dest/parts.buildinfo" -DPARTS=source,image -DEPOCH=1 \
        -DOUTPUT="$dest/parts" -P "$source/release/attestation.cmake"
    whole=$dest/parts/greet-check.provenance.json
    [ "$(grep -c ' gzip ' "$dest/parts.buildinfo")" = 2 ] || fail "the parts' build-info lines do not both name gzip"
    differs=$(twice "$whole")
    [ -z "$differs" ] || fail "the whole release's provenance names a dependency twice: $differs"
    differs=$(purls_of "$whole" | bad_purls)
    [ -z "$differs" ] || fail "the whole release's provenance has purls that break the purl rules: $differs"
    echo "the whole release's provenance, of two parts made with gzip, names it once: $(purls_of "$whole" | grep /gzip@)"
fi
