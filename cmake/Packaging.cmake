# Installation under CMAKE_INSTALL_PREFIX and the Debian package built from it by CPack.

set(MV48T_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(MV48T_ICON_SIZES 16 22 24 32 48 64 128 256)

install(TARGETS mv48t-tool mv48t RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(MV48T_MAN_PAGES mv48t-tool.1 mv48t.1)
install(FILES ${MV48T_PACKAGING_DIR}/mv48t.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mv48t)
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

# The package's maintainer (a team address, also in the changelog and the copyright file) and
# the date of this version's changelog entry (RFC 5322, as `date -R` writes it).
set(MV48T_MAINTAINER "MV48-T tool developers <mv48t-tool@example.com>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(MV48T_RELEASE_DATE "Thu, 31 Dec 2026 00:00:00 +0000" CACHE STRING "Date of the changelog entry of this version")
set(MV48T_HOMEPAGE "https://www.example.com/" CACHE STRING "Homepage field of the Debian package")

# The copyright file in Debian's machine-readable form, from LICENSE: its copyright line and
# its MIT (Expat) text, each line indented by one space and blank lines written " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE MV48T_LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT MV48T_LICENSE MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(MV48T_COPYRIGHT "${CMAKE_MATCH_1}")
if(NOT MV48T_LICENSE MATCHES "Permission is hereby granted.*DEALINGS IN THE\nSOFTWARE\\.")
  message(FATAL_ERROR "LICENSE has no MIT licence text")
endif()
string(REPLACE "\n\n" "\n.\n" MV48T_LICENSE_BODY "${CMAKE_MATCH_0}")
string(REPLACE "\n" "\n " MV48T_LICENSE_BODY " ${MV48T_LICENSE_BODY}")
configure_file(${MV48T_PACKAGING_DIR}/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${MV48T_PACKAGING_DIR}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)

# Man pages and the changelog go compressed, as Debian keeps them (gzip -n: no name or time
# stamp, so the package is the same from one build to the next).
find_program(MV48T_GZIP gzip REQUIRED)
# mv48t_gzip(<source> <compressed>): a build rule that compresses source into compressed.
function(mv48t_gzip source compressed)
  get_filename_component(folder ${compressed} DIRECTORY)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND sh -c "'${MV48T_GZIP}' -9 -n -c '${source}' > '${compressed}'"
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()

set(MV48T_COMPRESSED_MAN_PAGES)
foreach(page IN LISTS MV48T_MAN_PAGES)
  mv48t_gzip(${MV48T_PACKAGING_DIR}/${page} ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  list(APPEND MV48T_COMPRESSED_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
endforeach()
set(MV48T_COMPRESSED_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
mv48t_gzip(${CMAKE_CURRENT_BINARY_DIR}/debian/changelog ${MV48T_COMPRESSED_CHANGELOG})
add_custom_target(mv48t_compressed_docs ALL DEPENDS ${MV48T_COMPRESSED_MAN_PAGES} ${MV48T_COMPRESSED_CHANGELOG})
install(FILES ${MV48T_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A native package: its changelog is changelog.gz.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${MV48T_COMPRESSED_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mv48t-tool)
set(CPACK_PACKAGE_VENDOR "MV48-T tool developers")
set(CPACK_PACKAGE_CONTACT ${MV48T_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MV48T_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration and test tool for the MV48-T temperature module")
# The long description as Debian shows it: lines of less than 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A desktop tool for configuring and testing the MV48-T temperature transmitter\n"
  "module (four RTD/thermocouple inputs, four relay outputs) over Modbus RTU on a\n"
  "serial line. It reads and writes the module's parameters one button at a time\n"
  "and shows every frame in hexadecimal. The command line mv48t reads and writes\n"
  "them by name, dumps and applies whole configurations and watches temperatures.\n"
  "The package also holds mv48t-sim, a simulated module on a pseudo-terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MV48T_HOMEPAGE})
# The libraries the programs link (Qt Core, GUI, Widgets, Serial Port, the C and C++ runtimes)
# with their minimum versions come from dpkg-shlibdeps (Debian dpkg-dev). Qt loads its platform
# plugins and its own translations (the file dialogs', buttons' and menus' texts in Chinese) at run
# time, and the window's Chinese texts need a CJK font: those are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-arphic-uming | fonts-noto-cjk")
# mv48t's completion works with plain bash; the bash-completion package loads it on demand.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
include(CPack)
