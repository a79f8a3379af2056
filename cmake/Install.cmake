# Where an installation puts the program and what makes it part of the desktop: the entry in
# the application menu, the AppStream description for software centres and the icons in the
# hicolor theme. Every desktop file is named after the application identifier, which is also
# the window's class, so the window groups under its launcher.
include(GNUInstallDirs)

set(_krt_app_id "app.krt.desktop")

install(TARGETS krt-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The program starts the extractor of document text; nobody else needs it on their path
# (src/text_extraction/extractor_location.h).
install(TARGETS krt-extract-text RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/krt-desktop")

install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/${_krt_app_id}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/${_krt_app_id}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The icon set drawn from the product mark, one file per theme size; the mark itself serves
# every other size.
set(_krt_icons
    "32x32.png=32x32"
    "128x128.png=128x128"
    "128x128@2x.png=256x256")
foreach(_icon IN LISTS _krt_icons)
  string(REPLACE "=" ";" _icon "${_icon}")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${_file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps"
          RENAME "${_krt_app_id}.png")
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/setup/icon.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${_krt_app_id}.svg")

# The documentation every package carries, where Debian's policy asks for it: the manual page,
# the release notes of the AppStream description as a changelog, and the copyright file. The
# compressed files are made at build time, the same bytes for the same sources.
set(KRT_MAINTAINER "KRT <desktop@krt.example.org>")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_krt_docs_tool "${PROJECT_SOURCE_DIR}/packaging/docs/make_docs.py")
set(_krt_metainfo "${PROJECT_SOURCE_DIR}/packaging/linux/${_krt_app_id}.metainfo.xml")
set(_krt_manual_page "${PROJECT_BINARY_DIR}/docs/krt-desktop.1.gz")
set(_krt_changelog "${PROJECT_BINARY_DIR}/docs/changelog.gz")
add_custom_command(
  OUTPUT "${_krt_manual_page}" "${_krt_changelog}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/docs"
  COMMAND "${Python3_EXECUTABLE}" "${_krt_docs_tool}" manpage "${_krt_metainfo}"
          "${PROJECT_SOURCE_DIR}/packaging/docs/krt-desktop.1.in" "${_krt_manual_page}"
  COMMAND "${Python3_EXECUTABLE}" "${_krt_docs_tool}" changelog "${_krt_metainfo}"
          "${KRT_MAINTAINER}" "${_krt_changelog}"
  DEPENDS "${_krt_docs_tool}" "${_krt_metainfo}" "${PROJECT_SOURCE_DIR}/packaging/docs/krt-desktop.1.in"
  VERBATIM)
add_custom_target(krt-docs ALL DEPENDS "${_krt_manual_page}" "${_krt_changelog}")

install(FILES "${_krt_manual_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_krt_changelog}" "${PROJECT_SOURCE_DIR}/packaging/docs/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
