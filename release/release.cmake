# A release: every architecture of the table that has a preset, built from
# this source tree and tested whole (configure, build, the suite on the
# architecture's own kernel, the delivery checks), then packaged; the files go
# to dist/:
#
#   cmake -P release/release.cmake [-DGREET_SIGNING_KEY=ID] [-DGREET_ROOTS=DIR]
#         [-DGREET_MIRROR=URL] [-DGREET_SECURITY_MIRROR=URL]
#
#   greet_VERSION_ARCH.deb, greet-dbgsym_VERSION_ARCH.ddeb   Debian's packages
#   greet-VERSION-1.RPMARCH.rpm                              the RPM
#   greet-VERSION-ARCH.tar.gz                                the tarball
#   greet-VERSION-oci.tar                                    the multi-platform image
#   greet-VERSION-ARCH.spdx.json, greet-VERSION-ARCH.provenance.json   its SBOM and provenance
#   greet-VERSION.tar.gz                                     the source
#   greet_VERSION-1.dsc, greet_VERSION.orig.tar.gz,
#   greet_VERSION-1.debian.tar.xz, greet-VERSION-1.src.rpm   the source packages
#   greet-VERSION.buildinfo                                  what built each of them
#   SHA256SUMS                                               over all of them
#   SHA256SUMS.asc                                           its signature, given a key
#
# Each architecture is built in the newest Debian release its row's
# "releases" column names: on this machine when it runs that release, else in
# a root of that release that mmdebstrap makes and tools/setup equips, kept
# under GREET_ROOTS (default ~/.cache/greet/roots) and made afresh when the
# packages tools/setup names for it change. The source archive and the image
# are made where this machine's own architecture is built, so that a release
# from either host uses the same tools for them.
#
# Every step runs in an environment of its own (env -i: PATH, HOME, the
# commit's SOURCE_DATE_EPOCH), so the caller's CC, CXX, CFLAGS, CXXFLAGS,
# CPPFLAGS and LDFLAGS reach no build. The first step that fails stops the
# release, named in one line. dist/ is written aside and takes the place of the
# old one, whole, only when every step has passed: a release never mixes its
# files with an earlier one's, nor holds an untested build.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/architecture.cmake)
string(TIMESTAMP started "%s")

# One line that names what stopped the release, then CMake's own error.
function(stop)
  string(JOIN "" text ${ARGN})
  message(NOTICE "release stopped: ${text}")
  message(FATAL_ERROR)
endfunction()

# Debian's code names, which mmdebstrap and the archive's suites go by; the
# table names releases by number.
set(codename_12 bookworm)
set(codename_13 trixie)

if(NOT GREET_MIRROR)
  set(GREET_MIRROR http://deb.debian.org/debian)
endif()
# The security archive as a Debian system has it; -DGREET_SECURITY_MIRROR=
# (empty) leaves it out.
if(NOT DEFINED GREET_SECURITY_MIRROR)
  set(GREET_SECURITY_MIRROR http://security.debian.org/debian-security)
endif()
set(security)
if(GREET_SECURITY_MIRROR)
  set(security "deb ${GREET_SECURITY_MIRROR} CODENAME-security main")
endif()
if(NOT GREET_ROOTS)
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(GREET_ROOTS $ENV{XDG_CACHE_HOME}/greet/roots)
  else()
    set(GREET_ROOTS $ENV{HOME}/.cache/greet/roots)
  endif()
endif()

set(ignored)
foreach(variable IN ITEMS CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  if(NOT "$ENV{${variable}}" STREQUAL "")
    list(APPEND ignored ${variable})
  endif()
endforeach()
if(ignored)
  list(JOIN ignored ", " ignored)
  message(STATUS "release: ${ignored} from the environment go into no build: "
    "a release is built with the project's own compiler and flags")
endif()

file(STRINGS /etc/os-release host_release REGEX "^VERSION_ID=")
string(REGEX REPLACE "^VERSION_ID=\"?([^\"]*)\"?$" "\\1" host_release "${host_release}")

# Every row has its presets, made from the table (tools/generate.cmake): a row
# without them, or with stale ones, stops the release, named in the check's
# first line.
execute_process(COMMAND ${CMAKE_COMMAND} -P ${source}/tools/generate.cmake --check
  RESULT_VARIABLE stale OUTPUT_QUIET ERROR_VARIABLE why)
if(stale)
  string(REGEX MATCH "^[^\n]*" why "${why}")
  stop("${why}")
endif()

# Which architectures: the table's rows that have a workflow preset (this
# machine's own is the release preset), each with the newest release that
# serves it.
file(READ ${source}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
set(workflows)
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" workflowPresets ${i} name)
  list(APPEND workflows ${name})
endforeach()
greet_architecture_names(names)
cmake_host_system_information(RESULT CMAKE_SYSTEM_PROCESSOR QUERY OS_PLATFORM)
greet_native_architecture(native)
set(arches)
set(left_out)
set(releases)
foreach(arch IN LISTS names)
  if(arch STREQUAL native)
    set(preset release)
  else()
    set(preset ${arch})
  endif()
  if(NOT preset IN_LIST workflows)
    list(APPEND left_out ${arch})
    continue()
  endif()
  greet_architecture(${arch})
  string(REPLACE " " ";" served "${GREET_ARCH_RELEASES}")
  list(GET served -1 release)
  if(NOT DEFINED codename_${release})
    stop("${arch} is built in Debian ${release}, whose code name this script does not know")
  endif()
  list(APPEND arches ${arch})
  set(preset_${arch} ${preset})
  set(release_${arch} ${release})
  list(APPEND arches_${release} ${arch})
  list(APPEND releases ${release})
endforeach()
list(REMOVE_DUPLICATES releases)
if(left_out)
  list(JOIN left_out ", " left_out)
  message(STATUS "release: no preset for ${left_out}: left out")
endif()
foreach(release IN LISTS releases)
  list(JOIN arches_${release} " " words)
  if(release STREQUAL host_release)
    message(STATUS "release: Debian ${release} (this machine) builds ${words}")
  else()
    message(STATUS "release: Debian ${release} (a root in ${GREET_ROOTS}/${codename_${release}}) builds ${words}")
  endif()
endforeach()

execute_process(COMMAND git -C ${source} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed RESULT_VARIABLE failed)
if(failed)
  stop("${source} is no git checkout: a release is made of a commit")
endif()
if(changed)
  stop("the checkout has uncommitted changes, which no commit would reproduce:\n${changed}")
endif()
execute_process(COMMAND git -C ${source} log -1 --format=%ct OUTPUT_VARIABLE epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND git -C ${source} rev-parse --path-format=absolute --git-common-dir
  OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The trees a root sees at their own paths: the source, and its git folder
# when it lies elsewhere (a worktree's), for the commit the image names.
set(trees ${source})
cmake_path(IS_PREFIX source "${git_dir}" NORMALIZE inside)
if(NOT inside)
  list(APPEND trees ${git_dir})
endif()

# What this machine needs, asked of tools/setup, which keeps the project's
# one list of packages: all that are missing are named at once.
set(host_arches ${arches_${host_release}})
execute_process(COMMAND ${source}/tools/setup --check release-tools ${host_arches}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
if(failed)
  string(STRIP "${out}" out)
  stop("this machine, Debian ${host_release}: ${out}")
endif()
set(rooted ${releases})
list(REMOVE_ITEM rooted "${host_release}")
if(rooted)
  set(others)
  foreach(release IN LISTS rooted)
    list(JOIN arches_${release} ", " words)
    list(APPEND others "Debian ${release} for ${words}")
  endforeach()
  list(JOIN others "\; " others)
  find_program(mmdebstrap mmdebstrap NO_CACHE)
  if(NOT mmdebstrap)
    stop("no mmdebstrap on PATH, which makes the roots of ${others} (tools/setup release-tools installs it)")
  endif()
  foreach(program IN ITEMS unshare chroot)
    find_program(found ${program} NO_CACHE)
    if(NOT found)
      stop("no ${program} on PATH, which enters the roots of ${others}")
    endif()
    unset(found)
  endforeach()
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid EQUAL 0)
    stop("the roots of ${others} are made and entered by root only")
  endif()
endif()

# Entering a root as a machine has its mounts: the root bound onto itself
# (podman applies a layer only at a mount point), /proc, /dev, /sys (podman's
# cgroups), and the trees at their own paths. The mounts live in a namespace
# of their own and end with the command. (No semicolon in the script: CMake
# would split it there.)
set(enter [=[
set -e
root=$1 dir=$2 trees=$3
shift 3
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
for tree in $trees
do
    mkdir -p "$root$tree"
    mount --rbind "$tree" "$root$tree"
done
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" /bin/sh -c 'cd "$0" && exec "$@"' "$dir" "$@"
]=])

# in_release(VAR RELEASE DIR): the command prefix that runs a command in DIR
# in the release's environment: this machine's, or its root's (ROOT overrides
# the root, for one that is being made).
function(in_release var release dir)
  if(release STREQUAL host_release)
    set(${var} env -i PATH=$ENV{PATH} HOME=$ENV{HOME} LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=${epoch}
      ${CMAKE_COMMAND} -E chdir ${dir} PARENT_SCOPE)
  else()
    if(NOT ROOT)
      set(ROOT ${GREET_ROOTS}/${codename_${release}})
    endif()
    list(JOIN trees " " tree_words)
    set(${var} env SOURCE_DATE_EPOCH=${epoch} unshare --mount sh -c "${enter}" enter ${ROOT} ${dir}
      "${tree_words}" PARENT_SCOPE)
  endif()
endfunction()

function(where var release)
  if(release STREQUAL host_release)
    set(${var} "on this machine (Debian ${release})" PARENT_SCOPE)
  else()
    set(${var} "in the Debian ${release} root" PARENT_SCOPE)
  endif()
endfunction()

# step(NAME RELEASE DIR COMMAND...): a step run in a release's environment,
# its own output showing as it goes.
function(step name release dir)
  message(STATUS "release: ${name}")
  in_release(prefix ${release} ${dir})
  execute_process(COMMAND ${prefix} ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    where(place ${release})
    stop("${name} failed ${place}")
  endif()
endfunction()

# quiet_step(NAME RELEASE DIR LOG COMMAND...): the same, its output kept in
# LOG; a failure is named by one line there.
function(quiet_step name release dir log)
  message(STATUS "release: ${name}")
  in_release(prefix ${release} ${dir})
  execute_process(COMMAND ${prefix} ${ARGN} OUTPUT_FILE ${log} ERROR_FILE ${log}.err
    RESULT_VARIABLE failed)
  file(READ ${log}.err err)
  file(APPEND ${log} "${err}")
  file(REMOVE ${log}.err)
  if(failed)
    # tools/setup's own verdict, else apt's or mmdebstrap's first error.
    file(STRINGS ${log} errors REGEX "^tools/setup: ")
    list(FILTER errors EXCLUDE REGEX "^tools/setup: installing|could not be fetched; installed")
    if(errors)
      list(GET errors -1 reason)
    else()
      file(STRINGS ${log} errors REGEX "^(E: |Error|error|FAIL)")
    endif()
    if(errors AND NOT reason)
      list(GET errors 0 reason)
    elseif(NOT reason)
      file(STRINGS ${log} reason)
      list(POP_BACK reason reason)
    endif()
    stop("${name}: ${reason} (the whole output: ${log})")
  endif()
endfunction()

# The roots, made or checked before anything is built. A root is made aside
# and takes the place of the old one only once tools/setup has equipped it;
# the stamp beside it holds the package list it was equipped with.
foreach(release IN LISTS rooted)
  set(root ${GREET_ROOTS}/${codename_${release}})
  set(stamp ${root}.packages)
  # release-tools too: the image, made where this machine's architecture is
  # built, strips every architecture's greet.
  set(words release-tools ${arches_${release}})
  set(wanted)
  if(EXISTS ${root}/etc/os-release AND EXISTS ${stamp})
    in_release(prefix ${release} ${source})
    execute_process(COMMAND ${prefix} ${source}/tools/setup --list ${words} OUTPUT_VARIABLE wanted
      ERROR_VARIABLE err RESULT_VARIABLE failed)
    if(failed)
      string(STRIP "${err}" err)
      stop("the Debian ${release} root's package list: ${err}")
    endif()
    file(READ ${stamp} made)
    if(made STREQUAL wanted)
      message(STATUS "release: the Debian ${release} root is made, with the packages it needs")
      continue()
    endif()
    message(STATUS "release: the Debian ${release} root's package list changed: it is made afresh")
  endif()
  file(MAKE_DIRECTORY ${GREET_ROOTS})
  set(ROOT ${root}.new)
  file(REMOVE_RECURSE ${ROOT})
  set(codename ${codename_${release}})
  string(REPLACE CODENAME ${codename} security "${security}")
  quiet_step("making the Debian ${release} root (mmdebstrap ${codename} from ${GREET_MIRROR})"
    ${host_release} ${GREET_ROOTS} ${root}.log
    ${mmdebstrap} --variant=minbase ${codename} ${ROOT}
    "deb ${GREET_MIRROR} ${codename} main" "deb ${GREET_MIRROR} ${codename}-updates main"
    ${security})
  file(COPY_FILE /etc/resolv.conf ${ROOT}/etc/resolv.conf)
  list(JOIN words " " arch_words)
  quiet_step("equipping the Debian ${release} root (tools/setup ${arch_words})"
    ${release} ${source} ${root}.log ${source}/tools/setup ${words})
  in_release(prefix ${release} ${source})
  execute_process(COMMAND ${prefix} ${source}/tools/setup --list ${words} OUTPUT_VARIABLE wanted
    COMMAND_ERROR_IS_FATAL ANY)
  unset(ROOT)
  file(REMOVE_RECURSE ${root} ${stamp})
  file(RENAME ${root}.new ${root})
  file(WRITE ${stamp} "${wanted}")
endforeach()

string(TIMESTAMP rooted_at "%s")

# Each architecture from a clean build folder: one left by another release's
# compilers would not be rebuilt whole.
foreach(arch IN LISTS arches)
  set(build ${source}/build/${preset_${arch}})
  set(release ${release_${arch}})
  file(REMOVE_RECURSE ${build})
  step("${arch}: the ${preset_${arch}} workflow (configure, build, suite, delivery checks)"
    ${release} ${source} cmake --workflow --preset ${preset_${arch}} --fresh)
  # The delivery checks leave packages of their own behind.
  file(GLOB old ${build}/greet_*.deb ${build}/greet-dbgsym_*.ddeb ${build}/greet-*.rpm
    ${build}/greet-*.tar.gz)
  if(old)
    file(REMOVE ${old})
  endif()
  foreach(generator IN ITEMS DEB RPM TGZ)
    step("${arch}: cpack -G ${generator}" ${release} ${build} cpack -G ${generator})
  endforeach()
  step("${arch}: the packages that built it" ${release} ${source}
    cmake -DNAME=${arch} -DBUILD=${build} -DPROGRAMS=cpack,dpkg-deb,rpmbuild,gzip
    -DOUTPUT=${build}/buildinfo -P ${source}/release/buildinfo.cmake)
endforeach()

set(stage ${source}/dist.new)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
set(buildinfo)
set(builds)
foreach(arch IN LISTS arches)
  set(build ${source}/build/${preset_${arch}})
  list(APPEND builds ${build})
  file(GLOB made ${build}/greet_*.deb ${build}/greet-dbgsym_*.ddeb ${build}/greet-*.rpm
    ${build}/greet-*.tar.gz)
  list(LENGTH made made_count)
  if(NOT made_count EQUAL 4)
    stop("cpack made ${made_count} files for ${arch}, not 4: ${made}")
  endif()
  file(COPY ${made} DESTINATION ${stage})
  file(READ ${build}/buildinfo lines)
  string(APPEND buildinfo "${lines}")
endforeach()

# The source and the image, from the environment that builds this machine's
# architecture.
set(main ${release_${native}})
set(native_build ${source}/build/release)
load_cache(${native_build} READ_WITH_PREFIX "" CMAKE_PROJECT_VERSION)
set(version ${CMAKE_PROJECT_VERSION})
set(name greet-${version})

# The source archive: the commit's tracked files under greet-VERSION/, sorted,
# owned by root and dated by the commit as git archive makes them, with the
# modes greet's own files have whatever the umask, and gzip adds neither
# name nor time.
step("the source archive ${name}.tar.gz" ${main} ${source}
  bash -c "set -o pipefail && git -c tar.umask=0022 archive --format=tar --prefix=${name}/ HEAD | gzip -n -9 >${stage}/${name}.tar.gz")
step("the packages that made the source archive" ${main} ${source}
  cmake -DNAME=source -DPROGRAMS=git,gzip -DOUTPUT=${stage}/source.buildinfo -P ${source}/release/buildinfo.cmake)
# Debian's source package and the source RPM, of that archive.
step("the source packages" ${main} ${source}
  cmake -DARCHIVE=${stage}/${name}.tar.gz -DOUTPUT=${stage} -P ${source}/release/source_packages.cmake)

# Unpacked where no git checkout encloses it, the source builds and passes its
# release workflow (what needs a checkout skips and says so), and gives the
# release's own executable.
if(main STREQUAL host_release)
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(seen ${scratch})
else()
  set(seen /tmp/greet-source)
  set(scratch ${GREET_ROOTS}/${codename_${main}}${seen})
  file(REMOVE_RECURSE ${scratch})
  file(MAKE_DIRECTORY ${scratch})
endif()
step("the source archive, unpacked" ${main} ${seen} tar -xzf ${stage}/${name}.tar.gz)
step("the source archive, unpacked outside git: the release workflow" ${main} ${seen}/${name}
  cmake --workflow --preset release)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${native_build}/greet
  ${scratch}/${name}/build/release/greet RESULT_VARIABLE differ)
file(REMOVE_RECURSE ${scratch})
if(differ)
  stop("the source archive builds another greet than the release's")
endif()

set(image ${stage}/${name}-oci.tar)
list(JOIN builds "," build_list)
list(JOIN arches ", " arch_list)
step("the image of ${arch_list}" ${main} ${source}
  cmake -DBUILDS=${build_list} -DARCHIVE=${image} -DATTESTATIONS=${stage}
  -DSOURCE_ARCHIVE=${stage}/${name}.tar.gz -P ${source}/release/image.cmake)
step("the image check (every platform, this machine's in runc)" ${main} ${source}
  ${source}/tests/delivery/image.sh --archive ${image} ${source} ${arches})
step("the packages that made the image" ${main} ${source}
  cmake -DNAME=image -DPROGRAMS=tar,gzip -DOUTPUT=${stage}/image.buildinfo -P ${source}/release/buildinfo.cmake)

# The build-info file: for each part of the release, the Debian release that
# made it and the versions of the packages that did.
file(READ ${stage}/source.buildinfo lines)
string(APPEND buildinfo "${lines}")
file(READ ${stage}/image.buildinfo lines)
string(APPEND buildinfo "${lines}")
file(REMOVE ${stage}/source.buildinfo ${stage}/image.buildinfo)
execute_process(COMMAND git -C ${source} rev-parse HEAD OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${stage}/${name}.buildinfo "# greet ${version}, commit ${commit}\n"
  "# PART DEBIAN-RELEASE PACKAGE VERSION: the packages that made each part of the release\n"
  "${buildinfo}")
step("each architecture's SBOM and provenance, against the build-info file" ${main} ${source}
  ${source}/tests/delivery/attestation.sh --archive ${image} ${stage} ${source})

file(GLOB files RELATIVE ${stage} ${stage}/*)
list(SORT files)
set(sums)
foreach(file IN LISTS files)
  file(SHA256 ${stage}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${stage}/SHA256SUMS "${sums}")
execute_process(COMMAND sha256sum --check --quiet SHA256SUMS WORKING_DIRECTORY ${stage}
  RESULT_VARIABLE failed)
if(failed)
  stop("the checksums do not check")
endif()
if(GREET_SIGNING_KEY)
  message(STATUS "release: signing SHA256SUMS with ${GREET_SIGNING_KEY}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DFILE=${stage}/SHA256SUMS -DKEY=${GREET_SIGNING_KEY}
    -P ${CMAKE_CURRENT_LIST_DIR}/sign.cmake RESULT_VARIABLE failed)
  if(failed)
    stop("signing SHA256SUMS with ${GREET_SIGNING_KEY} failed")
  endif()
endif()

file(REMOVE_RECURSE ${source}/dist)
file(RENAME ${stage} ${source}/dist)
list(LENGTH files count)
string(TIMESTAMP finished "%s")
math(EXPR took "${finished} - ${started}")
math(EXPR roots_took "${rooted_at} - ${started}")
message(STATUS "release: dist/ holds ${count} files and SHA256SUMS, for ${arch_list}, in ${took} s "
  "(${roots_took} s of them for the checks and roots)")
