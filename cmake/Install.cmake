# Where an installation puts the program and what makes it part of the desktop: the entry in
# the application menu, the AppStream description for software centres and the icons in the
# hicolor theme. Every desktop file is named after the application identifier, which is also
# the window's class, so the window groups under its launcher.
include(GNUInstallDirs)

set(_krt_app_id "app.krt.desktop")

install(TARGETS krt-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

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
