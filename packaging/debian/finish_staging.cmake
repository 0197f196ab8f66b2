# Finishes CPack's staging folder as Debian's own tools would, before CPack
# packs it (CPACK_PRE_BUILD_SCRIPTS): the programs stripped of debugging
# symbols and of the compiler's .comment and .note sections, and lintian's
# overrides added, which only the package has use for.
# The source tarball is made through here too, and needs none of it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
file(GLOB programs "${usr}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_ANIM_STRIP}" --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${CPACK_ANIM_LINTIAN_OVERRIDES}" "${usr}/share/lintian/overrides/anim")
