# The Debian package that `bash scripts/package` builds: what `cmake --install` puts under /usr
# (the program, the supervisor beside it, the web views' library, the desktop entry, metainfo
# and icons), stripped. dpkg-shlibdeps works out the libraries it links; what linking cannot
# show is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessarvelon)
set(CPACK_PACKAGE_VENDOR Tessarvelon)
# The project's own address, not a person's.
set(CPACK_PACKAGE_CONTACT "Tessarvelon developers <maintainers@tessarvelon.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessarvelon.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Describe an app in plain words; AI agents build it and run it")
# One line each as the control file shows it (at most 80 columns).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Tessarvelon is a desktop application for people who do not program. You say"
  "in plain words what you want (a homepage, a to-do app, a small game), and two"
  "AI agent panes plan it, build it in a project folder you choose, review their"
  "own work and run the result.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The install runs with its real prefix and DESTDIR below it, so that the desktop entry names
# /usr/bin/tessarvelon and not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# libzip is opened by its file name when the first archive is written: no tool sees it linked.
# Its package is the one that holds the library found at build time.
get_filename_component(tv_libzip_real "${TV_LIBZIP_FILE}" REALPATH)
execute_process(COMMAND dpkg-query -S "${tv_libzip_real}" OUTPUT_VARIABLE tv_libzip_owner ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[^:,]+" tv_libzip_package "${tv_libzip_owner}")
if(NOT tv_libzip_package)
  set(tv_libzip_package libzip4)
endif()

# Wayland needs Qt's plugin for it (without it no window opens where XWayland is absent); the
# interface starts in Chinese, which needs CJK fonts.
set(TV_LIBZIP_PACKAGE ${tv_libzip_package} CACHE INTERNAL "")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${tv_libzip_package}, qt6-wayland, fonts-noto-cjk")
# Qt's own dialog texts in the interface language, a Secret Service for the API keys (without
# one a key lasts one run), and what projects are run with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, gnome-keyring | kwalletmanager, nodejs, npm, python3")

# CPack has postinst and postrm run ldconfig for any library below /usr/lib, but the web views'
# library is private (found through the program's run path, never by the linker's cache): the
# built package is made again without those two scripts.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianWithoutLdconfig.cmake)
