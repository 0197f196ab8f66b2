# What a Linux desktop reads of the programs: a menu entry for each, the
# icon in the hicolor theme, the AppStream metainfo, and the manual page.
# Included from packaging/CMakeLists.txt.

# A menu entry names absolute folders, so it is written at install time from
# the prefix really installed to: a --prefix given to `cmake --install`, or
# the package's /usr.
install(CODE "
  set(ANIM_ENTRY_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/anim.desktop.in\")
  set(ANIM_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ANIM_PICTURES_DIR \"${pictures_destination}\")
  set(ANIM_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")")
install(SCRIPT menu_entries.cmake)

foreach(size 48 64 128 256)
  install(FILES ${CMAKE_BINARY_DIR}/icons/anim_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME anim.png)
endforeach()

install(FILES anim.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME invalid.example.anim.metainfo.xml)

# One page for both programs, compressed without name or time stamp so that
# every build writes the same bytes; the full-screen program's is a link.
set(man_dir ${CMAKE_BINARY_DIR}/man)
configure_file(${PROJECT_SOURCE_DIR}/man/anim.1.in ${man_dir}/anim_windowed.1 @ONLY)
add_custom_command(OUTPUT ${man_dir}/anim_windowed.1.gz
  COMMAND gzip -9nkf anim_windowed.1
  DEPENDS ${man_dir}/anim_windowed.1
  WORKING_DIRECTORY ${man_dir}
  VERBATIM)
add_custom_target(manual_page ALL DEPENDS ${man_dir}/anim_windowed.1.gz)
file(CREATE_LINK anim_windowed.1.gz ${man_dir}/anim_fullscreen.1.gz SYMBOLIC)
install(FILES ${man_dir}/anim_windowed.1.gz ${man_dir}/anim_fullscreen.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
