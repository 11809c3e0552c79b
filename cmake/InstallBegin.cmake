# Runs at install time, before any file is installed (see Install.cmake).
#
# Notes which of the install's folders do not exist yet, so the manifest can name the folders
# this install creates (and the uninstaller removes them again, once empty), and writes the
# desktop entry for the prefix that is being installed to.

set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(MIREL_CREATED_FOLDERS)
foreach(folder IN LISTS MIREL_INSTALL_FOLDERS)
  set(_path "")
  string(REPLACE "/" ";" _parts "${folder}")
  foreach(part IN LISTS _parts)
    if(_path)
      set(_path "${_path}/${part}")
    else()
      set(_path "${part}")
    endif()
    if(NOT EXISTS "${_root}/${_path}" AND NOT IS_SYMLINK "${_root}/${_path}")
      list(APPEND MIREL_CREATED_FOLDERS "${_path}")
    endif()
  endforeach()
endforeach()
# Installing again over an earlier install keeps the folders that the first one created.
if(EXISTS "${_root}/${MIREL_MANIFEST_FILE}")
  file(STRINGS "${_root}/${MIREL_MANIFEST_FILE}" _earlier REGEX "^folder\t")
  foreach(line IN LISTS _earlier)
    string(REGEX REPLACE "^folder\t" "" _path "${line}")
    if(IS_DIRECTORY "${_root}/${_path}")
      list(APPEND MIREL_CREATED_FOLDERS "${_path}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES MIREL_CREATED_FOLDERS)

# Exec holds the absolute path of the link in bin/. A path with a space is quoted; characters
# that the entry would have to escape twice are refused rather than written wrongly.
set(_exec "${CMAKE_INSTALL_PREFIX}/${MIREL_INSTALL_BINDIR}/mirel")
if(_exec MATCHES "[\"`$\\\\%\n]")
  message(FATAL_ERROR "The install prefix ${CMAKE_INSTALL_PREFIX} holds a character that a desktop entry cannot name; choose another prefix.")
endif()
if(_exec MATCHES " ")
  set(_exec "\"${_exec}\"")
endif()
set(MIREL_DESKTOP_EXEC "${_exec}")
configure_file("${MIREL_DESKTOP_TEMPLATE}" "${MIREL_DESKTOP_ENTRY}" @ONLY)
