# A release: every architecture of the table that has a preset, built from
# this source tree and tested whole (configure, build, the suite on the
# architecture's own kernel, the delivery checks), then packaged; the files go
# to dist/:
#
#   cmake -P cmake/dist.cmake
#
#   greet_VERSION_ARCH.deb, greet-dbgsym_VERSION_ARCH.ddeb   Debian's packages
#   greet-VERSION-1.RPMARCH.rpm                              the RPM
#   greet-VERSION-ARCH.tar.gz                                the tarball
#   greet-VERSION-oci.tar                                    the multi-platform image
#   SHA256SUMS                                               over all of them
#
# The first step that fails stops the release and is named. dist/ is written
# aside and takes the place of the old one, whole, only when every step has
# passed: a release never mixes its files with an earlier one's, nor holds
# an untested build.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)
include(${CMAKE_CURRENT_LIST_DIR}/architecture.cmake)

function(stop)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "release stopped: ${text}")
endfunction()

# Each step's command, run in the source tree; its own output shows as it goes.
function(step name)
  message(STATUS "release: ${name}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${source} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    stop("${name} failed (${command})")
  endif()
endfunction()

# Which architectures: the table's rows that have a workflow preset (this
# machine's own is the release preset).
file(READ ${source}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
set(workflows)
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" workflowPresets ${i} name)
  list(APPEND workflows ${name})
endforeach()
greet_architecture_rows(columns rows)
cmake_host_system_information(RESULT CMAKE_SYSTEM_PROCESSOR QUERY OS_PLATFORM)
greet_native_architecture(native)
set(arches)
set(builds)
set(missing)
set(left_out)
set(needs)
foreach(row IN LISTS rows)
  string(REGEX REPLACE " *\\|.*" "" arch "${row}")
  string(STRIP "${arch}" arch)
  if(arch STREQUAL native)
    set(preset release)
  else()
    set(preset ${arch})
  endif()
  if(NOT preset IN_LIST workflows)
    list(APPEND left_out ${arch})
    continue()
  endif()
  list(APPEND arches ${arch})
  list(APPEND builds ${source}/build/${preset})
  greet_architecture(${arch})
  # What the preset's toolchain, suite and checks need beyond the common tools.
  if(GREET_ARCH_CROSS_PREFIX)
    list(APPEND needs "${GREET_ARCH_CROSS_PREFIX}-g++=g++-${GREET_ARCH_CROSS_PREFIX}"
      "qemu-${GREET_ARCH_QEMU_USER}-static=qemu-user-static"
      "${GREET_ARCH_QEMU_SYSTEM}=${GREET_ARCH_QEMU_PACKAGE}")
  else()
    list(APPEND needs "g++=g++")
  endif()
endforeach()
if(left_out)
  list(JOIN left_out ", " left_out)
  message(STATUS "release: no preset for ${left_out}: left out")
endif()

# Every tool the release runs, by the Debian package that has it: all that
# are missing are named at once, before anything is built.
list(APPEND needs git=git tar=tar sha256sum=coreutils dpkg-deb=dpkg lintian=lintian gdb=gdb
  rpmbuild=rpm rpm2cpio=rpm2cpio cpio=cpio rpmlint=rpmlint buildah=buildah skopeo=skopeo
  umoci=umoci runc=runc podman=podman jq=jq)
foreach(need IN LISTS needs)
  string(REPLACE "=" ";" need "${need}")
  list(GET need 0 program)
  list(GET need 1 package)
  # find_program keeps a value already found: each tool is looked for afresh.
  unset(found)
  find_program(found ${program} NO_CACHE)
  if(NOT found)
    list(APPEND missing ${package})
  endif()
endforeach()
if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing " " missing)
  list(JOIN arches " " arch_words)
  stop("missing the Debian packages ${missing} (tools/setup release-tools ${arch_words} installs them)")
endif()

execute_process(COMMAND git -C ${source} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed RESULT_VARIABLE failed)
if(failed)
  stop("${source} is no git checkout: a release is made of a commit")
endif()
if(changed)
  stop("the checkout has uncommitted changes, which no commit would reproduce:\n${changed}")
endif()

foreach(arch build IN ZIP_LISTS arches builds)
  cmake_path(GET build FILENAME preset)
  step("the ${preset} workflow (${arch}: configure, build, suite, delivery checks)"
    ${CMAKE_COMMAND} --workflow --preset ${preset} --fresh)
endforeach()

set(stage ${source}/dist.new)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
foreach(arch build IN ZIP_LISTS arches builds)
  file(GLOB old ${build}/greet_*.deb ${build}/greet-dbgsym_*.ddeb ${build}/greet-*.rpm
    ${build}/greet-*.tar.gz)
  if(old)
    file(REMOVE ${old})
  endif()
  foreach(generator IN ITEMS DEB RPM TGZ)
    execute_process(COMMAND ${CMAKE_COMMAND} -E chdir ${build} cpack -G ${generator}
      OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
    if(failed)
      stop("cpack -G ${generator} for ${arch}: ${out}")
    endif()
  endforeach()
  file(GLOB made ${build}/greet_*.deb ${build}/greet-dbgsym_*.ddeb ${build}/greet-*.rpm
    ${build}/greet-*.tar.gz)
  list(LENGTH made made_count)
  if(NOT made_count EQUAL 4)
    stop("cpack made ${made_count} files for ${arch}, not 4: ${made}")
  endif()
  file(COPY ${made} DESTINATION ${stage})
  message(STATUS "release: packaged ${arch}")
endforeach()

load_cache(${source}/build/release READ_WITH_PREFIX "" CMAKE_PROJECT_VERSION)
set(image ${stage}/greet-${CMAKE_PROJECT_VERSION}-oci.tar)
list(JOIN builds "," build_list)
list(JOIN arches ", " arch_list)
step("the image of ${arch_list}" ${CMAKE_COMMAND} -DBUILDS=${build_list} -DARCHIVE=${image}
  -P ${CMAKE_CURRENT_LIST_DIR}/oci_image.cmake)
step("the image check (every platform, this machine's in runc)"
  ${source}/tests/delivery/image.sh --archive ${image} ${source} ${arches})

file(GLOB files RELATIVE ${stage} ${stage}/*)
list(SORT files)
set(sums)
foreach(file IN LISTS files)
  file(SHA256 ${stage}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${stage}/SHA256SUMS "${sums}")
step("the checksums" ${CMAKE_COMMAND} -E chdir ${stage} sha256sum --check --quiet SHA256SUMS)

file(REMOVE_RECURSE ${source}/dist)
file(RENAME ${stage} ${source}/dist)
list(LENGTH files count)
message(STATUS "release: dist/ holds ${count} files and SHA256SUMS, for ${arch_list}")
