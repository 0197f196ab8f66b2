# Read after the library's project() (CMAKE_PROJECT_ALLEGRO_INCLUDE). The fuzz
# build leaves the add-ons out, yet on Unix the library still writes a
# pkg-config file for each and asks its target for the libraries to link
# with. CMake 4 makes asking for a target that does not exist an error (its
# policy CMP0045 can no longer be set back), so each stands here as a target
# that builds nothing.
foreach(addon allegrogl jpgalleg loadpng logg)
  add_custom_target(${addon})
endforeach()
