# make package: a Debian package of the installed tree (prefix /usr) through
# CPack, its dependencies found by dpkg-shlibdeps from what the binaries link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AVI media-file-type control, its host program and a desktop thumbnailer")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvor is the media-file-type plug-in for AVI video that host media applications load\ninto their own process, with the kelvor program that drives it and makes thumbnails,\nand a freedesktop.org thumbnailer entry for AVI files.")
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Kelvor maintainers <kelvor@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvor maintainers <kelvor@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kelvor_VERSION_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked but looked up at run time: the drawing layer's default face
# (fontconfig finds another when it is missing).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)
# Our own libraries live in lib/kelvor, found through RUNPATH; dpkg-shlibdeps
# must look there too rather than ask which package holds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/install/postinst ${CMAKE_BINARY_DIR}/install/prerm ${CMAKE_BINARY_DIR}/install/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(${PROJECT_SOURCE_DIR}/install/postinst.in ${CMAKE_BINARY_DIR}/install/postinst @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/install/prerm.in ${CMAKE_BINARY_DIR}/install/prerm @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/install/postrm.in ${CMAKE_BINARY_DIR}/install/postrm @ONLY)
include(CPack)
