# Installation: `cmake --install` (make install) and the Debian package.
#
# Layout under the prefix:
#   lib/kelvor/        the program, Kelvor.ocx, its language libraries and the
#                      platform's shared libraries, all with RUNPATH $ORIGIN,
#                      so a copied or moved tree still finds everything
#   bin/kelvor         a relative link to lib/kelvor/kelvor (the program finds
#                      the module beside its real path)
#   include/kelvor/    mediaft.h and the kernel and ole headers it needs
#   lib/pkgconfig/     kelvor.pc
#   share/             manual page, bash completion, thumbnailer entry
include(GNUInstallDirs)

set(KELVOR_PRIVATE_LIBDIR lib/kelvor)
set(KELVOR_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kelvor)

# The platform layers the program and the module load.
set(KELVOR_INSTALLED_LAYERS kernel registry ole helper framework user gdi imagekit avifile)
set(KELVOR_INSTALLED_TARGETS kelvor kelvor_ocx kelvoENU kelvoDEU)
foreach(layer IN LISTS KELVOR_INSTALLED_LAYERS)
  if(TARGET kelvor_${layer})
    get_target_property(type kelvor_${layer} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND KELVOR_INSTALLED_TARGETS kelvor_${layer})
    endif()
  endif()
endforeach()
# The layers' private modules (the code that needs libavcodec, FLTK or
# FreeType, loaded when first needed) sit beside the layers that load them.
get_property(KELVOR_PRIVATE_MODULES GLOBAL PROPERTY KELVOR_PRIVATE_MODULES)
list(APPEND KELVOR_INSTALLED_TARGETS ${KELVOR_PRIVATE_MODULES})
set_target_properties(${KELVOR_INSTALLED_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${KELVOR_INSTALLED_TARGETS}
        RUNTIME DESTINATION ${KELVOR_PRIVATE_LIBDIR}
        LIBRARY DESTINATION ${KELVOR_PRIVATE_LIBDIR})

# bin/kelvor -> ../lib/kelvor/kelvor, made at install time (DESTDIR honoured).
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvor\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${KELVOR_PRIVATE_LIBDIR}/kelvor \"\${link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  message(STATUS \"Installing: \${link} -> ../${KELVOR_PRIVATE_LIBDIR}/kelvor\")")

# Headers for hosts: the identities and DISPIDs, and the types they use.
get_target_property(KELVOR_MEDIAFT_HEADER mediaft KELVOR_HEADER)
install(FILES ${KELVOR_MEDIAFT_HEADER} DESTINATION ${KELVOR_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/kernel/include/kernel
                  ${PROJECT_SOURCE_DIR}/platform/ole/include/ole
        DESTINATION ${KELVOR_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

configure_file(${PROJECT_SOURCE_DIR}/install/kelvor.pc.in ${CMAKE_BINARY_DIR}/install/kelvor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/kelvor.pc DESTINATION lib/pkgconfig)

configure_file(${PROJECT_SOURCE_DIR}/install/kelvor.1.in ${CMAKE_BINARY_DIR}/install/kelvor.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/kelvor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/install/kelvor.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kelvor)
install(FILES ${PROJECT_SOURCE_DIR}/install/kelvor.thumbnailer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)

# make uninstall runs cmake/Uninstall.cmake, which names the same layout.
include(cmake/Package.cmake)
