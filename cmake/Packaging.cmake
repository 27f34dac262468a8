# Installation under CMAKE_INSTALL_PREFIX and the Debian package built from it by CPack.
include(GNUInstallDirs)

set(MV48T_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(MV48T_ICON_SIZES 16 22 24 32 48 64 128 256)

install(TARGETS mv48t-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(MV48T_MAN_PAGES mv48t-tool.1)
if(TARGET mv48t-sim)
  install(TARGETS mv48t-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND MV48T_MAN_PAGES mv48t-sim.1)
endif()

install(FILES ${MV48T_PACKAGING_DIR}/mv48t-tool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MV48T_PACKAGING_DIR}/icons/mv48t-tool.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS MV48T_ICON_SIZES)
  install(FILES ${MV48T_PACKAGING_DIR}/icons/mv48t-tool-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME mv48t-tool.png)
endforeach()

# Man pages go compressed, as Debian keeps them (gzip -n: no name or time stamp, so the
# package is the same from one build to the next).
find_program(MV48T_GZIP gzip REQUIRED)
set(MV48T_COMPRESSED_MAN_PAGES)
foreach(page IN LISTS MV48T_MAN_PAGES)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c "'${MV48T_GZIP}' -9 -n -c '${MV48T_PACKAGING_DIR}/${page}' > '${compressed}'"
    DEPENDS ${MV48T_PACKAGING_DIR}/${page}
    COMMENT "Compressing man page ${page}"
    VERBATIM)
  list(APPEND MV48T_COMPRESSED_MAN_PAGES ${compressed})
endforeach()
add_custom_target(mv48t_man_pages ALL DEPENDS ${MV48T_COMPRESSED_MAN_PAGES})
install(FILES ${MV48T_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# The Debian package.
set(MV48T_HOMEPAGE "https://www.example.com/" CACHE STRING "Homepage field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mv48t-tool)
set(CPACK_PACKAGE_VENDOR "MV48-T tool developers")
set(CPACK_PACKAGE_CONTACT "MV48-T tool developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration and test tool for the MV48-T temperature module")
# The long description as Debian shows it: lines of less than 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A desktop tool for configuring and testing the MV48-T temperature transmitter\n"
  "module (four RTD/thermocouple inputs, four relay outputs) over Modbus RTU on a\n"
  "serial line. It reads and writes the module's parameters one button at a time\n"
  "and shows every frame in hexadecimal.\n"
  "The package also holds mv48t-sim, a simulated module on a pseudo-terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MV48T_HOMEPAGE})
# The libraries the programs link (Qt Core, GUI, Widgets, Serial Port, the C and C++ runtimes)
# with their minimum versions come from dpkg-shlibdeps (Debian dpkg-dev). Qt loads its platform
# plugins at run time, and the window's Chinese texts need a CJK font: those are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-arphic-uming | fonts-noto-cjk")
include(CPack)
