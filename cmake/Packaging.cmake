# Packages for users, made by CPack from the install rules: a Debian package from a build
# whose package format is deb, an RPM package from one whose format is rpm. The format is
# compiled into the program and tells its updater how to install the next version, so a
# package may only be made from a build of its own format. Builds for other formats (the
# pacman and AppImage recipes under packaging/) use the install rules directly.
#
#   cmake -S . -B build/package-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
#         -DKRT_PACKAGING=ON -DKRT_PACKAGE_FORMAT=deb -DKRT_UPDATE_PUBKEY=<Base64 key>
#   cmake --build build/package-deb --target package
#
# scripts/package does this for both formats.
if(NOT KRT_PACKAGING)
  return()
endif()

# What the updater of this build will believe about its installation; the packaging checks
# compare it with the package made from the same build.
add_executable(krt-installation-facts EXCLUDE_FROM_ALL
               "${PROJECT_SOURCE_DIR}/packaging/installation_facts.cpp")
target_link_libraries(krt-installation-facts PRIVATE krt_updates krt_warnings)

# The packaged program leaves out the compilers' version notes (.comment), as Debian's own
# packages do; the build id stays, so the program is still traced to its build.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/krt-desktop\"
                              COMMAND_ERROR_IS_FATAL ANY)")

if(KRT_PACKAGE_FORMAT STREQUAL "deb")
  set(CPACK_GENERATOR "DEB")
elseif(KRT_PACKAGE_FORMAT STREQUAL "rpm")
  set(CPACK_GENERATOR "RPM")
else()
  message(STATUS "No CPack package for the format ${KRT_PACKAGE_FORMAT}; "
                 "packaging/ has the recipe that installs this build")
  return()
endif()

set(_krt_summary "KRT, the reader app on the desktop")
# Lines of the long description stay below 80 characters, as Debian's package tools expect.
set(_krt_long_description
    "KRT desktop opens your KRT server's web application in its own window. It
remembers which KRT server you use, signs you in through your usual browser,
keeps the documents you open in a local cache and opens them with your
desktop's default application, saves downloads safely, opens links in your
browser or mail program, and updates itself from signed packages.")

# A package that trusts the test update key says so in both parts of its description, so that
# whoever looks at it in a package manager sees that it is not for users.
if(KRT_TEST_BUILD)
  string(APPEND _krt_summary " (TEST BUILD)")
  set(_krt_long_description
      "TEST BUILD: this package accepts updates signed with the test key whose
secret half is part of the KRT desktop source tree. It is for testing only;
never install it for users.

${_krt_long_description}")
endif()

set(CPACK_PACKAGE_NAME "krt-desktop")
set(CPACK_PACKAGE_VENDOR "KRT")
set(CPACK_PACKAGE_CONTACT "${KRT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_krt_summary}")
set(CPACK_PACKAGE_DESCRIPTION "${_krt_long_description}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://krt.example.org")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

# Debian: the description is the summary line followed by the long text, and the
# dependencies are computed from the libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# What the program starts at run time without linking it: pkexec (polkit; its own package
# since Debian 12, where policykit-1 is only a transitional package) and zenity to install an
# update with administrator rights, xdg-utils for the desktop's default handlers, and the
# German and English dictionaries the web view checks spelling with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, zenity, xdg-utils, hunspell-de-de, hunspell-en-us")

# RPM: rpmbuild finds the library dependencies itself. The shared directories of the desktop
# belong to the system's base packages, so this package owns only its own files.
set(CPACK_RPM_FILE_NAME "RPM-DEFAULT")
set(CPACK_RPM_PACKAGE_SUMMARY "${_krt_summary}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${_krt_long_description}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
# The same weak dependencies under their RPM names. CPack has no variable for RPM's Recommends
# tag; a line of the RPM build recipe's preamble carries it.
set(CPACK_RPM_SPEC_MORE_DEFINE "Recommends: polkit, zenity, xdg-utils, hunspell-de, hunspell-en-US")
# The desktop entry starts the program by name from the system's program directory.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications
    /usr/share/metainfo
    /usr/share/icons
    /usr/share/icons/hicolor
    /usr/share/icons/hicolor/32x32
    /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/128x128
    /usr/share/icons/hicolor/128x128/apps
    /usr/share/icons/hicolor/256x256
    /usr/share/icons/hicolor/256x256/apps
    /usr/share/icons/hicolor/scalable
    /usr/share/icons/hicolor/scalable/apps
    /usr/share/man
    /usr/share/man/man1)

include(CPack)
