# The Windows release: a zip of one folder that is unpacked anywhere and
# started with a double-click. Included from packaging/CMakeLists.txt in a
# WIN32 build, in place of the Linux layout and package.
#
#   cpack -G ZIP      (in the build folder) writes anim-<version>-win64.zip
#
# Everything stands in the one folder: Windows finds alleg44.dll beside the
# programs, and Explorer starts a double-clicked program in its own folder,
# which is where the programs look for their pictures.

# Each program carries the icon and its version information. The icon is
# drawn by the picture generator (tools/), which a cross build cannot run:
# there it comes from a native build, as the pictures do.
if(CMAKE_CROSSCOMPILING)
  set(ANIM_NATIVE_ICONS_DIR "" CACHE PATH "Folder holding anim.ico (a native build's icons/)")
  if(NOT ANIM_NATIVE_ICONS_DIR)
    message(FATAL_ERROR "cross build: set ANIM_NATIVE_ICONS_DIR to a folder "
                        "holding anim.ico (a native build's icons/)")
  endif()
  set(ANIM_ICON ${ANIM_NATIVE_ICONS_DIR}/anim.ico)
else()
  set(ANIM_ICON ${CMAKE_BINARY_DIR}/icons/anim.ico)
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ANIM_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
foreach(kind windowed fullscreen)
  set(ANIM_PROGRAM anim_${kind})
  if(kind STREQUAL windowed)
    set(ANIM_DESCRIPTION "A short animation in a window, played once")
  else()
    set(ANIM_DESCRIPTION "A short animation on the whole display, played once")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/anim_${kind}.rc)
  configure_file(anim.rc.in ${rc} @ONLY)
  # windres reads the icon, which CMake's scan of the resource file does not
  # see; the property is set where the program is made (the top folder).
  set_source_files_properties(${rc} TARGET_DIRECTORY anim_${kind} PROPERTIES OBJECT_DEPENDS ${ANIM_ICON})
  target_sources(anim_${kind} PRIVATE ${rc})
  if(TARGET icons)
    add_dependencies(anim_${kind} icons)
  endif()
endforeach()

# No link time in the programs (the library's DLL is linked the same way):
# the zip's strip stamps each with SOURCE_DATE_EPOCH, which package_time.cmake
# sets to the last commit's time, so two builds of one commit are the same bytes.
foreach(kind windowed fullscreen)
  target_link_options(anim_${kind} PRIVATE -Wl,--no-insert-timestamp)
endforeach()

install(TARGETS anim_windowed anim_fullscreen RUNTIME DESTINATION .)
install(FILES ${ALLEGRO_WIN_DLL} DESTINATION .)
# The library's DLL is stripped with the programs (cmake --install --strip,
# and CPack) and is otherwise installed as it was built.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/alleg44.dll\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"cannot strip alleg44.dll\")
    endif()
  endif()")

install(FILES ${pictures} DESTINATION .)

# Text files in Windows line endings, which every Windows editor shows.
configure_file(README-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME anim)
set(CPACK_PACKAGE_VENDOR "The anim developers")
set(CPACK_PACKAGE_FILE_NAME anim-${PROJECT_VERSION}-win64)
# One folder inside the zip, so that unpacking never scatters the files.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# Every entry gets the time of the last commit, unless SOURCE_DATE_EPOCH names one.
set(CPACK_ANIM_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/debian/package_time.cmake)
include(CPack)
