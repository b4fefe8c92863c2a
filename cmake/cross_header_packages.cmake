# Header-only packages of the build machine for a cross build. Their include directory is the
# machine's /usr/include, which must not reach the cross compiler, so each package's headers are
# linked into a directory of their own.
set(QV_CROSS_HEADERS ${CMAKE_BINARY_DIR}/cross-headers)
file(MAKE_DIRECTORY ${QV_CROSS_HEADERS})
if(NOT TARGET CLI11::CLI11 AND EXISTS /usr/include/CLI/CLI.hpp)
  file(CREATE_LINK /usr/include/CLI ${QV_CROSS_HEADERS}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE ${QV_CROSS_HEADERS})
  # find_package(CLI11 CONFIG) then finds this stand-in, which defines nothing further.
  file(WRITE ${QV_CROSS_HEADERS}/cmake/CLI11Config.cmake "# CLI11::CLI11 is defined by the build.\n")
  set(CLI11_DIR ${QV_CROSS_HEADERS}/cmake CACHE PATH "" FORCE)
endif()
