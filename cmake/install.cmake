# What `cmake --install` puts in place: the engine library with its public headers, a CMake
# package (qvmpeg::engine) and a pkg-config file, and the encoding tool.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public interface: the headers at engine/ and the public records they include. Internal
# headers stay out, so a consumer that compiles against the installed tree proves they stand
# alone.
set(QV_PUBLIC_HEADERS
  engine/encoder.h
  engine/parameter_checks.h
  engine/user_choices.h
  engine/frame_timing.h
  engine/common/cpu_limit.h
  engine/common/first_pass.h
  engine/common/message_callback.h
  engine/common/picture.h
  engine/common/picture_observer.h
  engine/common/settings.h
  engine/common/stream_options.h)
set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qvmpeg)
foreach(header ${QV_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${QV_INSTALL_INCLUDEDIR}/${dir})
endforeach()
install(FILES ${QV_GENERATED_DIR}/engine/version.h DESTINATION ${QV_INSTALL_INCLUDEDIR}/engine)

set_target_properties(qvengine PROPERTIES EXPORT_NAME engine)
install(TARGETS qvengine EXPORT qvmpegTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${QV_INSTALL_INCLUDEDIR})
set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvmpeg)
install(EXPORT qvmpegTargets NAMESPACE qvmpeg:: DESTINATION ${QV_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qvmpegConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qvmpegConfig.cmake INSTALL_DESTINATION ${QV_CMAKE_DIR})
# Within a major version the interface only grows.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qvmpegConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qvmpegConfig.cmake ${CMAKE_BINARY_DIR}/qvmpegConfigVersion.cmake
  DESTINATION ${QV_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the tree can be installed or moved
# anywhere (`cmake --install --prefix`).
file(RELATIVE_PATH QV_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
# The static library needs the thread library of its worker threads.
set(QV_PC_THREAD_LIBS "")
if(CMAKE_USE_PTHREADS_INIT)
  set(QV_PC_THREAD_LIBS "-pthread")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/qvmpeg.pc.in ${CMAKE_BINARY_DIR}/qvmpeg.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qvmpeg.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS engine-encode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
