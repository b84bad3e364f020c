# The release package: `cmake --build <build> --target package` makes two ZIPs
# and the Windows Installer package.
#   DravikCD-<version>-win64.zip            the program, dkctool, the language modules
#   DravikCD-<version>-win64-emulation.zip  the emulated driver library and the
#                                           archiver stand-in, for trying the program
#                                           without the real ones; never ship them as such
#   DravikCD-<version>-x64.msi              what the program's ZIP holds and the driver
#                                           library DK_PACKAGE_DRIVER_LIBRARY; without
#                                           that, -x64-emulation.msi with the emulated one
install(PROGRAMS $<TARGET_FILE:DravikCD> $<TARGET_FILE:dkctool> DESTINATION . COMPONENT program)
install(PROGRAMS $<TARGET_FILE:DravikLang_enu> $<TARGET_FILE:DravikLang_chs> $<TARGET_FILE:DravikLang_cht>
        DESTINATION lang COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/README.txt DESTINATION . COMPONENT program)
install(PROGRAMS $<TARGET_FILE:dk_emul_driver> $<TARGET_FILE:dk_emul_archiver> $<TARGET_FILE:dravikemu>
        DESTINATION . COMPONENT emulation)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/README-emulation.txt DESTINATION . COMPONENT emulation)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME DravikCD)
set(CPACK_PACKAGE_VENDOR ${DK_PUBLISHER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program emulation)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME DravikCD-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_EMULATION_FILE_NAME DravikCD-${PROJECT_VERSION}-win64-emulation)

# The installer package is made by cmake/package/make-msi.sh (wixl and msibuild,
# Debian's wixl and msitools) after the ZIPs, into the same folder.
find_program(DK_WIXL wixl)
find_program(DK_MSIBUILD msibuild)
if(DK_WIXL AND DK_MSIBUILD)
  set(CPACK_DK_MSI_TOOLS_FOUND ON)
else()
  set(CPACK_DK_MSI_TOOLS_FOUND OFF)
endif()
set(CPACK_DK_MSI_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/package/make-msi.sh)
set(CPACK_DK_RUN_DIR ${DK_RUN_DIR})
if(DK_PACKAGE_DRIVER_LIBRARY)
  set(CPACK_DK_MSI_LIBRARY ${DK_PACKAGE_DRIVER_LIBRARY})
  set(CPACK_DK_MSI_NAME DravikCD-${PROJECT_VERSION}-x64.msi)
  set(CPACK_DK_MSI_KIND release)
else()
  set(CPACK_DK_MSI_LIBRARY ${DK_RUN_DIR}/DravikCD.dll)
  set(CPACK_DK_MSI_NAME DravikCD-${PROJECT_VERSION}-x64-emulation.msi)
  set(CPACK_DK_MSI_KIND emulation)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/MsiAfterZips.cmake)
include(CPack)
