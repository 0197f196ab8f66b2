# What Debian asks of a package beside the programs (a changelog, a
# machine-readable copyright file), and the package that CPack makes of it.
# Included from packaging/CMakeLists.txt.

set(debian_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(debian/changelog ${debian_dir}/changelog COPYONLY)
add_custom_command(OUTPUT ${debian_dir}/changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS ${debian_dir}/changelog
  WORKING_DIRECTORY ${debian_dir}
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${debian_dir}/changelog.gz)
install(FILES ${debian_dir}/changelog.gz debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME anim)
set(CPACK_PACKAGE_VENDOR "The anim developers")
set(CPACK_PACKAGE_CONTACT "The anim developers <anim@example.invalid>")

# The long description is the README's first paragraph after its first
# sentence; the summary says the same without the article.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REGEX MATCH "\n\n[^\n]+(\n[^\n]+)*" paragraph "${readme}")
string(STRIP "${paragraph}" paragraph)
string(REGEX REPLACE ":$" "." paragraph "${paragraph}")
string(REGEX MATCH "^([^.\n]+)\\. (.*)$" _ "${paragraph}")
set(CPACK_PACKAGE_DESCRIPTION "${CMAKE_MATCH_2}")
string(REGEX REPLACE "^(A|An|The) " "" CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Messages reach a user who started the program from the menu only through
# xmessage's box, so the package cannot do without it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "x11-utils")
# The box draws a folder's name in any script with the X server's own fonts;
# the usual ones for Cyrillic, Greek and the rest come with xfonts-base.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-base")
set(CPACK_ANIM_STRIP ${CMAKE_STRIP})   # for finish_staging.cmake
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/finish_staging.cmake)
set(CPACK_ANIM_SOURCE_DIR ${PROJECT_SOURCE_DIR})   # for package_time.cmake
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/debian/package_time.cmake)
include(CPack)
