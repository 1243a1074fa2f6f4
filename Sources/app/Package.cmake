# `cpack -G DEB` in the build folder makes tavelo_<version>_amd64.deb from
# the install rules: both programs, the desktop entry, the icons and the
# AppStream metainfo. Its Depends come from the ELF files (dpkg-shlibdeps,
# package dpkg-dev), plus Qt's Wayland plugin, which nothing links but a
# Wayland session needs; adb is only recommended, since Tavelo runs (and says
# what is missing) without it.
set(CPACK_PACKAGE_NAME tavelo)
set(CPACK_PACKAGE_VENDOR Tavelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavelo <dev@tavelo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HP Android jadi layar kedua lewat USB")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavelo membuat monitor virtual seukuran layar HP, mengirim gambarnya ke HP\n\
lewat kabel USB dengan jeda rendah, dan meneruskan sentuhan di HP sebagai\n\
klik, seret, klik kanan dan gulir. Berjalan di desktop X11 dan GNOME.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS adb)
include(CPack)
