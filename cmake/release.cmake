# What users run: the install rules and the Debian package of a host build
# without sanitizers. An install puts zekpack in bin/, the module and
# zekpack.exe in share/zekpack/ (found from bin/ by the installed zekpack)
# and the manual page in share/man/man1/.
#
#   cmake --install build/release --prefix P
#   cpack --config build/release/CPackConfig.cmake -B OUTDIR   (scripts/package)
#
# ZEK_WIN32_DIR names the cross build (scripts/build gives build/win32);
# its zeksfx.exe and zekpack.exe are copied into this build folder, so that
# the zekpack built here finds its module next to itself.
include(GNUInstallDirs)

set(ZEK_WIN32_DIR "" CACHE PATH "The cross build whose zeksfx.exe and zekpack.exe this build installs")

install(TARGETS zekpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(${CMAKE_SOURCE_DIR}/tools/zekpack/zekpack.1.in ${CMAKE_BINARY_DIR}/zekpack.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zekpack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Sample translations for create --translation.
install(FILES ${CMAKE_SOURCE_DIR}/resources/translations/german.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/zekpack/translations)

if(ZEK_WIN32_DIR)
  # Copied on every build (cheap, and only when they changed): a dependency
  # on a file named zekpack.exe would be taken for the zekpack target.
  set(ZEK_WIN32_PROGRAMS ${CMAKE_BINARY_DIR}/zeksfx.exe ${CMAKE_BINARY_DIR}/zekpack.exe)
  add_custom_target(win32-programs ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZEK_WIN32_DIR}/zeksfx.exe ${ZEK_WIN32_DIR}/zekpack.exe
            ${CMAKE_BINARY_DIR}
    BYPRODUCTS ${ZEK_WIN32_PROGRAMS}
    COMMENT "Copying zeksfx.exe and zekpack.exe from the cross build")
  install(FILES ${ZEK_WIN32_PROGRAMS} DESTINATION ${CMAKE_INSTALL_DATADIR}/zekpack)
else()
  message(STATUS "No ZEK_WIN32_DIR: this build installs zekpack without the module")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zekpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zekpack developers <dev@zekpack.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting installers for Windows")
set(CPACK_PACKAGE_DESCRIPTION [=[zekpack writes a Zek archive of files and folders and puts a small 32-bit
Windows module in front of it: an installer that unpacks itself, silently or
with its dialog, and can run a setup program. It also lists, tests and
extracts archives and installers on Linux. The module and a Windows build of
zekpack are in /usr/share/zekpack.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps gives the dependency on the C library, the only one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zekpack create --sign-cert and zekpack sign run osslsigncode.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS osslsigncode)
include(CPack)
