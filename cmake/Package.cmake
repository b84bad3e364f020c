# The release package: `cmake --build <build> --target package` makes two ZIPs.
#   DravikCD-<version>-win64.zip            the program, dkctool, the language modules
#   DravikCD-<version>-win64-emulation.zip  the emulated driver library and the
#                                           archiver stand-in, for trying the program
#                                           without the real ones; never ship them as such
install(PROGRAMS $<TARGET_FILE:DravikCD> $<TARGET_FILE:dkctool> DESTINATION . COMPONENT program)
install(PROGRAMS $<TARGET_FILE:DravikLang_enu> $<TARGET_FILE:DravikLang_chs> $<TARGET_FILE:DravikLang_cht>
        DESTINATION lang COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/README.txt DESTINATION . COMPONENT program)
install(PROGRAMS $<TARGET_FILE:dk_emul_driver> $<TARGET_FILE:dk_emul_archiver> $<TARGET_FILE:dravikemu>
        DESTINATION . COMPONENT emulation)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/README-emulation.txt DESTINATION . COMPONENT emulation)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME DravikCD)
set(CPACK_PACKAGE_VENDOR Dravik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program emulation)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME DravikCD-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_EMULATION_FILE_NAME DravikCD-${PROJECT_VERSION}-win64-emulation)
include(CPack)
