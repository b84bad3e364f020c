# CPack post-build script (cmake/Package.cmake): the Windows Installer package,
# into the folder the ZIPs go to. Without wixl and msibuild (a build on
# Windows) there is none, and CPack says so.
if(NOT CPACK_DK_MSI_TOOLS_FOUND)
  message(WARNING "wixl or msibuild not found: no installer package (Debian: apt-get install wixl msitools)")
  return()
endif()
execute_process(
  COMMAND bash ${CPACK_DK_MSI_SCRIPT} ${CPACK_PACKAGE_DIRECTORY}/${CPACK_DK_MSI_NAME} ${CPACK_PACKAGE_VERSION}
          ${CPACK_PACKAGE_VENDOR} ${CPACK_DK_RUN_DIR} ${CPACK_DK_MSI_LIBRARY} ${CPACK_DK_MSI_KIND}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installer package ${CPACK_DK_MSI_NAME} could not be built")
endif()
message(STATUS "Installer package: ${CPACK_PACKAGE_DIRECTORY}/${CPACK_DK_MSI_NAME}")
