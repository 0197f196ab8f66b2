# The hardening Debian builds its programs with, in every build for Linux:
# position-independent executables, the stack protector, fortified string
# and memory functions (they need the optimiser), full RELRO with immediate
# binding. The source and build folders' paths are mapped away, so that two
# builds of one commit in different folders give the same programs.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection
                    -Wformat -Werror=format-security
                    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
add_link_options(-Wl,-z,relro -Wl,-z,now)

