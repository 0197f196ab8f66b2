# Strips the programs in CPack's staging folder as Debian's own tools do:
# debugging symbols and the compiler's .comment and .note sections go.
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) before it packs the folder.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_ANIM_STRIP}" --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()
