# Finishes CPack's staging folder as Debian's own tools would, before CPack
# packs it (CPACK_PRE_BUILD_SCRIPTS): the programs stripped of debugging
# symbols and of the compiler's .comment and .note sections, and so is
# the full screen's keeper.
# The source tarball is made through here too, and needs none of it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
file(GLOB programs "${usr}/bin/*" "${usr}/libexec/anim/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_ANIM_STRIP}" --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()
