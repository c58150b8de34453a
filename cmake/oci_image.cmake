# The container image: one OCI image per build folder, each a single layer of
# the stripped greet and its copyright file and nothing else, under one image
# index, written as an OCI image layout archive.
#
#   cmake -DBUILDS=build/release,build/arm64,... -DARCHIVE=greet-1.0.0-oci.tar
#         -P cmake/oci_image.cmake
#
# buildah makes the images and the index in storage of its own, which it
# leaves byte-identical from one machine and folder to the next; the archive
# is then tarred here, since the oci-archive: buildah writes dates its headers
# by the time of the push. Every time is the commit's (SOURCE_DATE_EPOCH, when
# the caller sets it), and revision names the commit: the image is made from
# a git checkout.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)
include(${CMAKE_CURRENT_LIST_DIR}/architecture.cmake)

if(NOT BUILDS OR NOT ARCHIVE)
  message(FATAL_ERROR "usage: cmake -DBUILDS=DIR[,DIR...] -DARCHIVE=FILE -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "," ";" BUILDS "${BUILDS}")
foreach(tool IN ITEMS buildah tar)
  find_program(${tool}_program ${tool})
  if(NOT ${tool}_program)
    message(FATAL_ERROR "no ${tool}: the image needs Debian's ${tool} package (tools/setup release-tools)")
  endif()
endforeach()

execute_process(COMMAND git -C ${source} rev-parse HEAD OUTPUT_VARIABLE revision
  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed)
  message(FATAL_ERROR "${source} is no git checkout: the image's revision names the commit it is made of")
endif()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C ${source} log -1 --format=%ct OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

cmake_path(ABSOLUTE_PATH ARCHIVE NORMALIZE)
set(work ${ARCHIVE}.work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(buildah ${buildah_program} --storage-driver vfs --root ${work}/storage --runroot ${work}/run)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(version)
run(${buildah} manifest create greet)
foreach(build IN LISTS BUILDS)
  cmake_path(ABSOLUTE_PATH build NORMALIZE)
  load_cache(${build} READ_WITH_PREFIX build_ GREET_ARCH CMAKE_PROJECT_VERSION CMAKE_PROJECT_DESCRIPTION)
  if(NOT build_GREET_ARCH)
    message(FATAL_ERROR "${build} is no configured build folder of greet")
  endif()
  if(version AND NOT version STREQUAL build_CMAKE_PROJECT_VERSION)
    message(FATAL_ERROR "${build} is version ${build_CMAKE_PROJECT_VERSION}, not ${version}")
  endif()
  set(version ${build_CMAKE_PROJECT_VERSION})
  greet_architecture(${build_GREET_ARCH})
  string(REPLACE "/" ";" platform "${GREET_ARCH_OCI}")
  list(POP_FRONT platform arch variant)
  set(variant_option)
  if(variant)
    set(variant_option --variant ${variant})
  endif()

  # What the packages install, stripped by the toolchain's own strip.
  set(stage ${work}/stage-${build_GREET_ARCH})
  run(${CMAKE_COMMAND} -E env DESTDIR=${stage}
    ${CMAKE_COMMAND} --install ${build} --prefix /usr --strip)
  run(${buildah} from --arch ${arch} ${variant_option} --os linux scratch)
  set(container ${out})
  run(${buildah} copy --chmod 0755 ${container} ${stage}/usr/bin/greet /greet)
  run(${buildah} copy --chmod 0644 ${container} ${stage}/usr/share/doc/greet/copyright /copyright)
  # No passwd file to name a user by: nobody's and nogroup's numbers. The
  # platform is given again: from scratch, buildah takes arm's variant to be v7.
  run(${buildah} config --arch ${arch} --os linux ${variant_option}
    --entrypoint [\"/greet\"] --user 65534:65534
    --annotation org.opencontainers.image.title=greet
    "--annotation=org.opencontainers.image.description=${build_CMAKE_PROJECT_DESCRIPTION}"
    --annotation org.opencontainers.image.version=${version}
    --annotation org.opencontainers.image.licenses=MIT
    --annotation org.opencontainers.image.revision=${revision}
    --annotation org.opencontainers.image.base.name- --annotation org.opencontainers.image.base.digest-
    ${container})
  run(${buildah} commit --quiet --identity-label=false --omit-history --timestamp ${epoch}
    --format oci ${container})
  run(${buildah} manifest add greet ${out})
endforeach()

set(layout ${work}/layout)
# The index's name in the layout, which podman load names the image by.
run(${buildah} manifest push --quiet --all --format oci greet oci:${layout}:greet:${version})
# Sorted, dated by the commit, owned by root, modes without the umask's mark.
file(REMOVE ${ARCHIVE})
run(${tar_program} --create --file ${ARCHIVE} --directory ${layout} --sort=name --format=gnu
  --mtime=@${epoch} --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
  blobs index.json oci-layout)
file(REMOVE_RECURSE ${work})
