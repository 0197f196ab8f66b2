# The hardening Debian builds its programs with, in every build for Linux:
# position-independent executables, the stack protector and stack clash
# protection, control-flow (x86) or branch (ARM64) protection where the
# compiler has it, fortified string and memory functions (they need the
# optimiser, and the sanitizer build leaves them to the sanitizers), full
# RELRO with immediate binding. The source and build folders' paths are
# mapped away, so that two builds of one commit in different folders give
# the same programs. Each unit's options are recorded in the programs
# (.GCC.command.line, without paths), where they can be checked whatever the
# build type, with debugging information or without.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT ANIM_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
add_compile_options(-fstack-protector-strong -fstack-clash-protection
                    -Wformat -Werror=format-security -frecord-gcc-switches
                    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
add_link_options(-Wl,-z,relro -Wl,-z,now)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|i.86")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64")
  add_compile_options(-mbranch-protection=standard)
endif()
