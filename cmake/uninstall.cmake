# Removes every file a `cmake --install` of this tree wrote, as listed in
# its manifest: cmake -DMANIFEST=<build>/install_manifest.txt -P uninstall.cmake
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing. Install first.")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(path IN LISTS installed)
  if(IS_SYMLINK "$ENV{DESTDIR}${path}" OR EXISTS "$ENV{DESTDIR}${path}")
    message(STATUS "Removing $ENV{DESTDIR}${path}")
    file(REMOVE "$ENV{DESTDIR}${path}")
  endif()
endforeach()
