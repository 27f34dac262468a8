# What a Windows program carries beside its code: the icon, packed from the PNG sizes of
# packaging/icons, and the version information Explorer shows.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# MinGW's own printf family, which knows C99's formats (%zu, %lld), instead of the system's.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# GCC 12 warns falsely of overlapping copies inside std::string and of optionals read before they
# are set when it inlines them for MinGW (GCC bugs 105329 and 105562).
add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)

set(MV48T_ICON ${CMAKE_BINARY_DIR}/mv48t-tool.ico)
set(_icon_sources)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND _icon_sources ${PROJECT_SOURCE_DIR}/packaging/icons/mv48t-tool-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${MV48T_ICON}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows/make-ico.py ${MV48T_ICON} ${_icon_sources}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/make-ico.py ${_icon_sources}
  COMMENT "Packing the program icon")
add_custom_target(mv48t_icon DEPENDS ${MV48T_ICON})

# mv48t_add_windows_resources(TARGET "Description")
function(mv48t_add_windows_resources target description)
  set(MV48T_TARGET ${target})
  set(MV48T_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${MV48T_ICON})
  add_dependencies(${target} mv48t_icon)
endfunction()
