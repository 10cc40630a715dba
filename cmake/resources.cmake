# Dorivo.exe's resources: the icon is drawn at build time by scripts/build-icon.py (python3, standard
# library only) into the build folder, where resources/dorivo.rc finds it next to the manifest.
if(NOT WIN32)
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(DORIVO_ICON_DIR ${CMAKE_BINARY_DIR}/resources)
set(DORIVO_ICON ${DORIVO_ICON_DIR}/dorivo.ico)
add_custom_command(
  OUTPUT ${DORIVO_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DORIVO_ICON_DIR}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/build-icon.py ${DORIVO_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/build-icon.py
  COMMENT "Drawing dorivo.ico"
  VERBATIM)
add_custom_target(dorivo_icon DEPENDS ${DORIVO_ICON})
add_dependencies(Dorivo dorivo_icon)

set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/dorivo.rc PROPERTIES
  OBJECT_DEPENDS "${DORIVO_ICON};${CMAKE_SOURCE_DIR}/resources/dorivo.manifest")
# windres looks for the files that dorivo.rc names in its include path: the generated icon, then
# the manifest beside the .rc file.
target_include_directories(Dorivo PRIVATE
  $<$<COMPILE_LANGUAGE:RC>:${DORIVO_ICON_DIR}>
  $<$<COMPILE_LANGUAGE:RC>:${CMAKE_SOURCE_DIR}/resources>)

if(MSVC)
  # The manifest comes from dorivo.rc; the linker must not add a second one.
  target_link_options(Dorivo PRIVATE /MANIFEST:NO)
endif()

if(BUILD_TESTING)
  # Reads the built Dorivo.exe as a file: icon sizes and depth, manifest settings, version record,
  # GUI subsystem and no DLLs beyond the system's.
  add_test(NAME resources
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/check_resources.py $<TARGET_FILE:Dorivo>)
  # The program starts and ends cleanly under Wine: with nothing running, --quit exits 0.
  add_test(NAME program_quit COMMAND Dorivo --quit)
  set_tests_properties(resources program_quit PROPERTIES TIMEOUT 120)
endif()
