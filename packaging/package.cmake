# The Debian package: `cpack -G DEB` in the build folder makes corvane_VERSION_ARCH.deb with the
# program, its assets, the desktop entry and the icon, installed below /usr.
set(CPACK_PACKAGE_NAME "corvane")
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Catalogue of body-pillow covers")
set(CPACK_PACKAGE_DESCRIPTION "Corvane keeps a collection of body-pillow covers in one table, \
with user-defined columns, a picture per cover, search, a filter and a statistics line.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Packaging and installing take what is built and build nothing themselves, so that packaging
# never rebuilds the tests: build the program first (cmake --build build --target corvane).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
# The libraries (Qt 6 widgets, SQLite, libzip and what they need) come from dpkg-shlibdeps; the
# font for the Japanese texts, Qt's own Japanese texts and the image format plugins (loaded at
# run time, so dpkg-shlibdeps cannot see them) are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n, qt6-image-formats-plugins")

include(CPack)
