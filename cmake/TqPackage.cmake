# The Debian package tqsuite_<version>_<arch>.deb, built by CPack from the install rules of the
# COMPONENT program: the program, the tools, the set-up command, man pages, menu and autostart
# entries, icons. Build it with scripts/package.sh (or `cpack -G DEB` in a build folder).

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME tqsuite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign-in and launcher hub of the business suite")
set(CPACK_PACKAGE_CONTACT "tqsuite maintainers <root@localhost>" CACHE STRING "The package's Maintainer field")

# One package of the COMPONENT program only: the demo program (COMPONENT demo) stays out, and the
# stand-in installs nothing.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};program;/")

# The install rules see the real prefix /usr, so the autostart entry goes to /etc/xdg/autostart.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME tqsuite)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description under the summary (CPack indents it as Debian wants).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The program office staff start first every morning: it keeps the workstation's
shared components current, signs the user in against the suite's SQL Server database,
and then sits docked at the top right of the screen with a tray icon, starting the
suite's programs.

The package brings the program (tqmain), the administrator's tools tqreg, tqconnfile
and tqsign, and the set-up command tqsuite-setup, which the installation runs to lay
out the machine root /var/lib/tqsuite and the group tqsuite of the suite's users.")

# The shared libraries' packages (dpkg-shlibdeps), and what the program loads or starts at run
# time, which no library link shows: the FreeTDS ODBC driver and unixODBC's driver registry, the
# Korean font and Qt's Korean translation, the desktop's browser opener, the certificates for an
# https download location, and groupadd for the set-up. The X11 platform plugin is libqt6gui6's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "tdsodbc, unixodbc, odbcinst, fonts-nanum, qt6-translations-l10n, xdg-utils, ca-certificates, passwd")

# postinst runs the set-up; postrm keeps the machine root and the group, also on purge.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles "/etc/xdg/autostart/tqmain.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
