# The container image: one OCI image per build folder, each a single layer of
# the stripped greet and its copyright file under a root folder of their own,
# under one image index, written as an OCI image layout archive.
#
#   cmake -DBUILDS=build/release,build/arm64,... -DARCHIVE=greet-1.0.0-oci.tar
#         [-DATTESTATIONS=DIR [-DBUILDINFO=FILE,...] [-DSOURCE_ARCHIVE=FILE] [-DPACKAGES=DIR]]
#         [-DSOURCE_URL=URL] -P release/image.cmake
#
# With ATTESTATIONS, each platform's SBOM and provenance
# (release/attestation.cmake) are written to DIR and attached to the index as
# the widely used multi-platform images attach theirs: an attestation
# manifest per platform, of platform unknown/unknown, that names its image's
# manifest; an engine choosing its platform passes over them. BUILDINFO, the
# build-info lines, defaults to each build folder's buildinfo file, which the
# release writes. PACKAGES is the folder of every architecture's package
# files, each architecture's four subjects of its provenance.
#
# SOURCE_URL, the publisher's repository, is the index's and each image's
# org.opencontainers.image.source and .url; without it they are left out.
#
# The layout is written here, blob by blob, rather than by buildah: buildah's
# layers have no entry for their root folder, so its mode is left to whoever
# unpacks them (under umask 077 user 65534 cannot reach /greet), buildah 1.28
# cannot annotate an index, and buildah 1.28 and 1.39 write different
# configurations. Every byte is fixed here: the same on every host.
#
# Every time is the release's (cmake/changelog.cmake says which), and the
# revision annotation names the commit when the source folder is the top of its
# own git checkout (an exported tree inside another checkout must not take that
# checkout's commit), and is left out otherwise.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/architecture.cmake)

if(NOT BUILDS OR NOT ARCHIVE)
  message(FATAL_ERROR "usage: cmake -DBUILDS=DIR[,DIR...] -DARCHIVE=FILE -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "," ";" BUILDS "${BUILDS}")
foreach(tool IN ITEMS tar gzip)
  find_program(${tool}_program ${tool})
  if(NOT ${tool}_program)
    message(FATAL_ERROR "no ${tool}: the image needs Debian's ${tool} package")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/changelog.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/json.cmake)
greet_release_time(${source} epoch revision)
# string(TIMESTAMP) tells the time of SOURCE_DATE_EPOCH.
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

cmake_path(ABSOLUTE_PATH ARCHIVE NORMALIZE)
if(ATTESTATIONS)
  cmake_path(ABSOLUTE_PATH ATTESTATIONS NORMALIZE)
endif()
if(PACKAGES)
  cmake_path(ABSOLUTE_PATH PACKAGES NORMALIZE)
endif()
# The one rule of a URL, attestation.cmake's, before anything is made.
if(SOURCE_URL)
  run(${CMAKE_COMMAND} -DSOURCE_URL=${SOURCE_URL} -DCHECK=URL -P ${CMAKE_CURRENT_LIST_DIR}/attestation.cmake)
endif()
set(work ${ARCHIVE}.work)
set(layout ${work}/layout)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${layout}/blobs/sha256)

# Writes CONTENT, or moves FILE, into the layout's blobs; sets VAR to its
# descriptor's digest and size: "digest":"sha256:...","size":N
function(blob var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CONTENT;FILE" "")
  if(arg_FILE)
    set(file ${arg_FILE})
  else()
    set(file ${work}/blob)
    file(WRITE ${file} "${arg_CONTENT}")
  endif()
  file(SHA256 ${file} digest)
  file(SIZE ${file} size)
  file(RENAME ${file} ${layout}/blobs/sha256/${digest})
  set(${var} "\"digest\":\"sha256:${digest}\",\"size\":${size}" PARENT_SCOPE)
endfunction()

# The SBOM and provenance of ARCH's greet, whose image manifest is MANIFEST
# (its descriptor's digest and size): written to ATTESTATIONS, and as in-toto
# statements the layers of an attestation manifest, whose descriptor is
# appended to attestations.
function(attest arch manifest)
  string(REGEX REPLACE "^\"digest\":\"(sha256:[0-9a-f]+)\".*" "\\1" digest "${manifest}")
  set(buildinfo "${BUILDINFO}")
  if(NOT buildinfo)
    set(buildinfo ${build_${arch}}/buildinfo)
  endif()
  # The architecture's package files, as the release names them.
  set(packages)
  if(PACKAGES)
    greet_architecture(${arch})
    set(debian_version ${debian_version_${arch}})
    foreach(file IN ITEMS greet_${debian_version}_${arch}.deb greet-dbgsym_${debian_version}_${arch}.ddeb
        greet-${version}-1.${GREET_ARCH_RPM}.rpm greet-${version}-${arch}.tar.gz)
      if(NOT EXISTS ${PACKAGES}/${file})
        message(FATAL_ERROR "no ${file} in ${PACKAGES}: the provenance of ${arch} names every package file")
      endif()
      list(APPEND packages ${PACKAGES}/${file})
    endforeach()
  endif()
  list(JOIN packages "," packages)
  set(source_url)
  if(DEFINED SOURCE_URL)
    set(source_url "-DSOURCE_URL=${SOURCE_URL}")
  endif()
  run(${CMAKE_COMMAND} -DBUILD=${build_${arch}} -DEXECUTABLE=${work}/root-${arch}/greet
    "-DBUILDINFO=${buildinfo}" -DMANIFEST=${digest} -DSOURCE_ARCHIVE=${SOURCE_ARCHIVE}
    "-DPACKAGES=${packages}" ${source_url}
    -DREVISION=${revision} -DEPOCH=${epoch} -DOUTPUT=${ATTESTATIONS}
    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/attestation.cmake)
  set(name ${ATTESTATIONS}/greet-${version}-${arch})
  file(READ ${name}.spdx.json sbom)
  string(STRIP "${sbom}" sbom)
  # The provenance layer is the file, byte for byte.
  file(READ ${name}.provenance.json provenance)
  string(REPLACE "sha256:" "" bare "${digest}")
  blob(sbom_layer CONTENT "{\"_type\":\"https://in-toto.io/Statement/v1\",\
\"subject\":[{\"name\":\"greet:${version} (${arch})\",\"digest\":{\"sha256\":\"${bare}\"}}],\
\"predicateType\":\"https://spdx.dev/Document\",\"predicate\":${sbom}}")
  blob(provenance_layer CONTENT "${provenance}")
  string(REGEX REPLACE "^\"digest\":\"(sha256:[0-9a-f]+)\".*" "\\1" sbom_digest "${sbom_layer}")
  string(REGEX REPLACE "^\"digest\":\"(sha256:[0-9a-f]+)\".*" "\\1" provenance_digest "${provenance_layer}")
  blob(config CONTENT "{\"architecture\":\"unknown\",\"os\":\"unknown\",\"config\":{},\
\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"${sbom_digest}\",\"${provenance_digest}\"]}}")
  blob(attestation CONTENT "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",\
\"config\":{\"mediaType\":\"application/vnd.oci.image.config.v1+json\",${config}},\
\"layers\":[{\"mediaType\":\"application/vnd.in-toto+json\",${sbom_layer},\
\"annotations\":{\"in-toto.io/predicate-type\":\"https://spdx.dev/Document\"}},\
{\"mediaType\":\"application/vnd.in-toto+json\",${provenance_layer},\
\"annotations\":{\"in-toto.io/predicate-type\":\"https://slsa.dev/provenance/v1\"}}]}")
  list(APPEND attestations "{\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",${attestation},\
\"annotations\":{\"vnd.docker.reference.digest\":\"${digest}\",\
\"vnd.docker.reference.type\":\"attestation-manifest\"},\
\"platform\":{\"architecture\":\"unknown\",\"os\":\"unknown\"}}")
  set(attestations "${attestations}" PARENT_SCOPE)
endfunction()

set(version)
set(description)
set(manifests)
foreach(build IN LISTS BUILDS)
  cmake_path(ABSOLUTE_PATH build NORMALIZE)
  load_cache(${build} READ_WITH_PREFIX build_ GREET_ARCH CMAKE_PROJECT_VERSION CMAKE_PROJECT_DESCRIPTION
    GREET_DEBIAN_REVISION)
  if(NOT build_GREET_ARCH)
    message(FATAL_ERROR "${build} is no configured build folder of greet")
  endif()
  if(version AND NOT version STREQUAL build_CMAKE_PROJECT_VERSION)
    message(FATAL_ERROR "${build} is version ${build_CMAKE_PROJECT_VERSION}, not ${version}")
  endif()
  set(version ${build_CMAKE_PROJECT_VERSION})
  # The Debian packages' version, packaging/debian/changelog's as the build read it.
  set(debian_version_${build_GREET_ARCH} ${version}-${build_GREET_DEBIAN_REVISION})
  set(description ${build_CMAKE_PROJECT_DESCRIPTION})
  set(build_${build_GREET_ARCH} ${build})
  greet_architecture(${build_GREET_ARCH})
  string(REPLACE "/" ";" platform "${GREET_ARCH_OCI}")
  list(POP_FRONT platform arch variant)
  set(platform "\"architecture\":\"${arch}\",\"os\":\"linux\"")
  if(variant)
    string(APPEND platform ",\"variant\":\"${variant}\"")
  endif()

  # What the build installs, stripped by the toolchain's own strip, as the
  # layer's root: the folder itself first, root's, with the modes greet
  # chooses whatever the umask or the checkout gave.
  set(stage ${work}/stage-${build_GREET_ARCH})
  run(${CMAKE_COMMAND} -E env DESTDIR=${stage}
    ${CMAKE_COMMAND} --install ${build} --prefix /usr --strip)
  set(root ${work}/root-${build_GREET_ARCH})
  file(MAKE_DIRECTORY ${root})
  file(COPY_FILE ${stage}/usr/bin/greet ${root}/greet)
  file(COPY_FILE ${stage}/usr/share/doc/greet/copyright ${root}/copyright)
  file(CHMOD ${root} ${root}/greet PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CHMOD ${root}/copyright PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(layer ${work}/layer-${build_GREET_ARCH}.tar)
  run(${tar_program} --create --file ${layer} --directory ${root} --sort=name --format=ustar
    --mtime=@${epoch} --owner=0 --group=0 --numeric-owner .)
  file(SHA256 ${layer} diff_id)
  run(${gzip_program} -9 --no-name ${layer})
  blob(layer FILE ${layer}.gz)

  # Its licences are the build's statement of what the link put into greet
  # (cmake/linked_libraries.cmake), as its packages' are.
  if(NOT EXISTS ${build}/license)
    message(FATAL_ERROR "${build} has no license file: build it first (cmake --build ${build})")
  endif()
  file(STRINGS ${build}/license licence LIMIT_COUNT 1)
  string(REPLACE " AND " ";" terms "${licence}")
  list(APPEND licence_terms ${terms})

  list(APPEND manifests ${build_GREET_ARCH} ${diff_id} ${layer} ${platform} "${licence}")
endforeach()
# The index holds every image: its licences are all of theirs.
list(REMOVE_DUPLICATES licence_terms)
list(JOIN licence_terms " AND " index_licence)

json_string(description "${description}")
# Who publishes greet (packaging/publisher): the vendor and authors, and the
# home page as the url where there is one, else the repository.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/publisher.cmake)
greet_publisher(${source}/packaging/publisher)
json_string(vendor "${GREET_PUBLISHER_NAME}")
json_string(authors "${GREET_PUBLISHER}")
set(annotations "\"org.opencontainers.image.title\":\"greet\",\
\"org.opencontainers.image.description\":${description},\
\"org.opencontainers.image.version\":\"${version}\",\
\"org.opencontainers.image.vendor\":${vendor},\"org.opencontainers.image.authors\":${authors}")
if(revision)
  string(APPEND annotations ",\"org.opencontainers.image.revision\":\"${revision}\"")
endif()
if(SOURCE_URL)
  string(APPEND annotations ",\"org.opencontainers.image.source\":\"${SOURCE_URL}\"")
endif()
if(GREET_PUBLISHER_HOME_PAGE)
  json_string(home_page "${GREET_PUBLISHER_HOME_PAGE}")
  string(APPEND annotations ",\"org.opencontainers.image.url\":${home_page}")
elseif(SOURCE_URL)
  string(APPEND annotations ",\"org.opencontainers.image.url\":\"${SOURCE_URL}\"")
endif()
set(descriptors)
set(attestations)
set(docker)
while(manifests)
  list(POP_FRONT manifests arch diff_id layer platform licence)
  set(labels "${annotations},\"org.opencontainers.image.licenses\":\"${licence}\"")
  # No passwd file to name a user by: nobody's and nogroup's numbers. One
  # history entry for the one layer, which docker history shows.
  blob(config CONTENT "{\"created\":\"${created}\",${platform},\"config\":{\"User\":\"65534:65534\",\
\"Entrypoint\":[\"/greet\"],\"WorkingDir\":\"/\",\"Labels\":{${labels},\
\"org.opencontainers.image.created\":\"${created}\"}},\
\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"sha256:${diff_id}\"]},\
\"history\":[{\"created\":\"${created}\",\"created_by\":\"release/image.cmake: /greet (greet ${version}, ${arch}) and /copyright\"}]}")
  blob(manifest CONTENT "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",\
\"config\":{\"mediaType\":\"application/vnd.oci.image.config.v1+json\",${config}},\
\"layers\":[{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar+gzip\",${layer}}],\
\"annotations\":{${labels}}}")
  list(APPEND descriptors "{\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",${manifest},\
\"platform\":{${platform}}}")
  if(ATTESTATIONS)
    attest(${arch} "${manifest}")
  endif()
  # Docker's own loader (docker load, before its containerd store) reads
  # manifest.json, not the index, and cannot choose a platform: it loads
  # every one, each tagged greet:VERSION-ARCH, and greet:VERSION names the
  # first build's.
  string(REGEX REPLACE "^\"digest\":\"sha256:([0-9a-f]+)\".*" "\\1" config_file "${config}")
  string(REGEX REPLACE "^\"digest\":\"sha256:([0-9a-f]+)\".*" "\\1" layer_file "${layer}")
  set(tags "\"greet:${version}-${arch}\"")
  if(NOT docker)
    set(tags "\"greet:${version}\",${tags}")
  endif()
  list(APPEND docker "{\"Config\":\"blobs/sha256/${config_file}\",\"RepoTags\":[${tags}],\
\"Layers\":[\"blobs/sha256/${layer_file}\"]}")
endwhile()
list(APPEND descriptors ${attestations})
list(JOIN descriptors "," descriptors)
# A registry shows the index's annotations for a multi-platform image.
blob(index CONTENT "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.index.v1+json\",\
\"manifests\":[${descriptors}],\"annotations\":{${annotations},\
\"org.opencontainers.image.licenses\":\"${index_licence}\",\"org.opencontainers.image.created\":\"${created}\"}}")
# The index's name in the layout, which podman load names the image by.
file(WRITE ${layout}/index.json "{\"schemaVersion\":2,\"manifests\":[{\"mediaType\":\
\"application/vnd.oci.image.index.v1+json\",${index},\
\"annotations\":{\"org.opencontainers.image.ref.name\":\"greet:${version}\"}}]}")
file(WRITE ${layout}/oci-layout "{\"imageLayoutVersion\":\"1.0.0\"}")
list(JOIN docker "," docker)
file(WRITE ${layout}/manifest.json "[${docker}]")

# Sorted, dated by the commit, owned by root, modes without the umask's mark.
file(REMOVE ${ARCHIVE})
run(${tar_program} --create --file ${ARCHIVE} --directory ${layout} --sort=name --format=gnu
  --mtime=@${epoch} --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
  blobs index.json manifest.json oci-layout)
file(REMOVE_RECURSE ${work})
