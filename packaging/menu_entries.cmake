# Writes the programs' menu entries into the applications folder of the prefix
# being installed to. Run by `cmake --install`, after the settings that
# packaging/CMakeLists.txt leaves in the install script.
foreach(dir BINDIR PICTURES_DIR APPLICATIONS_DIR)
  if(IS_ABSOLUTE "${ANIM_${dir}}")
    set(${dir} "${ANIM_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${ANIM_${dir}}")
  endif()
endforeach()

foreach(kind windowed fullscreen)
  set(PROGRAM "${BINDIR}/anim_${kind}")
  set(WM_CLASS "anim_${kind}")   # the class each program gives its window
  if(kind STREQUAL windowed)
    set(NAME "anim")
    set(COMMENT "A short animation in a window, played once")
  else()
    set(NAME "anim (full screen)")
    set(COMMENT "A short animation on the whole display, played once")
  endif()
  # Written beside its place first and then installed like any other file, so
  # it gets the usual permissions whatever the umask and whatever the
  # template's, and lands in the install manifest.
  set(written "$ENV{DESTDIR}${APPLICATIONS_DIR}/.anim_${kind}.desktop.new")
  configure_file("${ANIM_ENTRY_TEMPLATE}" "${written}" @ONLY)
  file(INSTALL "${written}" DESTINATION "${APPLICATIONS_DIR}" RENAME "anim_${kind}.desktop")
  file(REMOVE "${written}")
endforeach()
