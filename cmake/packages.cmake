# The downloads: `cmake --build --preset windows --target dorivo_packages` stages dist/windows and
# makes the installer and the portable zip from it in dist/packages (scripts/package.py; the
# installer needs makensis from NSIS). Not part of the default build, so a build never needs NSIS.
if(NOT WIN32 OR NOT DORIVO_STAGE_DIST)
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_target(dorivo_packages
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/package.py
          --dist ${DORIVO_DIST_DIR} --out ${CMAKE_SOURCE_DIR}/dist/packages
          --icon ${CMAKE_BINARY_DIR}/resources/dorivo.ico
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Making the installer and the portable zip in dist/packages"
  VERBATIM)
add_dependencies(dorivo_packages dorivo_dist)
