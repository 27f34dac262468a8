# Debian's hardening flags for the package build: dpkg-buildflags with every hardening feature
# (fortify, stack protector, relro, bindnow, PIE), added to every target. They need an optimised
# build (fortify does nothing at -O0, and the compiler warns about it).
option(MV48T_HARDENING "Compile and link with Debian's hardening flags (dpkg-buildflags)" OFF)
if(MV48T_HARDENING)
  if(MV48T_SANITIZE)
    message(FATAL_ERROR "MV48T_HARDENING and MV48T_SANITIZE do not go together")
  endif()
  find_program(MV48T_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${MV48T_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(MV48T_DEB_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  add_compile_options(${MV48T_DEB_CPPFLAGS} ${MV48T_DEB_CXXFLAGS})
  add_link_options(${MV48T_DEB_LDFLAGS})
  message(STATUS "Hardening flags: ${MV48T_DEB_CPPFLAGS} ${MV48T_DEB_CXXFLAGS} / ${MV48T_DEB_LDFLAGS}")
endif()
