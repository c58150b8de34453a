# The RPM package, `cpack -G RPM`: the same tree as the Debian package and the
# tarball, under RPM's name for the architecture, for the Fedora, openSUSE and
# Enterprise Linux side. Included by cmake/packaging.cmake before CPack.

set(CPACK_RPM_PACKAGE_ARCHITECTURE ${GREET_ARCH_RPM})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# No Group, Vendor or Packager tag: Fedora and openSUSE dropped them, and
# CPack's own RPM recipe always writes the first two.
set(CPACK_RPM_USER_BINARY_SPECFILE ${PROJECT_SOURCE_DIR}/packaging/cpack/rpm-binary.in)
# RPM's summaries start with a capital, where Debian's do not.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The License tag is the build's `license`, the licences of what the link put
# into greet (packaging/cpack/options.cmake.in sets it). greet's LICENSE and
# the copyright file, which holds the notices of the libraries linked in, rpm
# installs even where documentation is left out, in the licences' own folder;
# the changelog is uncompressed, as in packaging/greet.spec's RPM
# (packaging/cpack/package_tree.cmake puts them there).
set(CPACK_RPM_USER_FILELIST
  "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses/greet/LICENSE"
  "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses/greet/copyright"
  "%doc /usr/${CMAKE_INSTALL_DATAROOTDIR}/doc/greet/changelog")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/${CMAKE_INSTALL_MANDIR} /usr/${CMAKE_INSTALL_MANDIR}/man1
  /usr/${CMAKE_INSTALL_DATAROOTDIR}/doc /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses)
# greet's own changelog, every entry with its author and date
# (cmake/changelog.cmake), rather than CPack's placeholder.
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
# Static: nothing to require, and rpm's generators would only scan for it.
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
# Installed where the Debian package installs it, /usr, and nowhere else.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# CPack has stripped greet with the toolchain's strip and compressed the pages
# as the build made them: rpmbuild's own post-install steps would strip with
# this machine's strip, whatever greet's architecture, and recompress.
set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)
set(CPACK_RPM_COMPRESSION_TYPE xz)
# Two builds of one source give the same bytes: every time is
# SOURCE_DATE_EPOCH (packaging/cpack/options.cmake.in sets it, and
# packaging/cpack/package_tree.cmake dates the files by it), the build host is
# no particular machine, and no build-ID links are added that the Debian
# package does not have. The package is in RPM's version 4 format, which
# every rpm reads, libarchive too: rpm 6 (Debian 14's) would write its own
# version 6, which rpm 4 (the RPM systems' before it) refuses. rpmbuild opens
# rpm's database, which Debian's rpm 4.18 keeps in ~/.rpmdb and rpm 4.20 and
# later in /var/lib/rpm: CPack's own folder has it, whatever HOME holds.
set(CPACK_RPM_SPEC_MORE_DEFINE "
%define _rpmformat 4
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define _binary_filedigest_algorithm 8
%define _dbpath %{_topdir}/rpmdb")
