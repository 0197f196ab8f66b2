# The source tarball, anim-<version>.tar.gz: what a build needs, nothing of a
# build folder or of the version control.
#
#   cpack --config CPackSourceConfig.cmake      (in a build folder)
#
# CPack matches these against full paths, so the source folder's own path,
# whatever it holds, is escaped and anchored. The patterns are written into
# CPackSourceConfig.cmake and read again, so every backslash is doubled.
string(REGEX REPLACE "([][+.*?()^$|\\\\{}])" "\\\\\\\\\\1" source "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*?()^$|\\\\{}])" "\\\\\\\\\\1" binary "${PROJECT_BINARY_DIR}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME anim-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES
  "^${source}/build[^/]*(/|$)"   # the build folders of scripts/ and the docs
  "^${binary}(/|$)"              # this build, wherever it stands
  "^${source}/\\\\.git(/|$)"     # a clone's folder, or a worktree's file
  "/__pycache__(/|$)"
  "\\\\.pyc$"
  "\\\\.swp$"
  "~$")
