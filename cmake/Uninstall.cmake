# make uninstall: cmake [-DPREFIX=/usr/local] -P cmake/Uninstall.cmake, with
# DESTDIR from the environment as for the install. Removes what the install
# rules of cmake/Install.cmake put under the prefix (keep the two lists
# alike): our own folders whole, our single files by name. Another
# build's install manifest is no guide, so the layout is.
if(NOT DEFINED PREFIX)
  set(PREFIX /usr/local)
endif()
set(root "$ENV{DESTDIR}${PREFIX}")
set(folders lib/kelvor include/kelvor)
set(files bin/kelvor lib/pkgconfig/kelvor.pc share/man/man1/kelvor.1
    share/bash-completion/completions/kelvor share/thumbnailers/kelvor.thumbnailer)
foreach(f IN LISTS files)
  if(IS_SYMLINK "${root}/${f}" OR EXISTS "${root}/${f}")
    message(STATUS "Removing: ${root}/${f}")
    file(REMOVE "${root}/${f}")
  endif()
endforeach()
foreach(d IN LISTS folders)
  if(IS_DIRECTORY "${root}/${d}")
    message(STATUS "Removing: ${root}/${d}")
    file(REMOVE_RECURSE "${root}/${d}")
  endif()
endforeach()
