# Runs at install time, after every file is installed (see Install.cmake).
#
# Writes the install manifest that the uninstaller reads: each installed file with the SHA-256 of
# its content, each installed link with its target, and the folders InstallBegin.cmake found
# missing, all relative to the prefix. The manifest lists itself as installed, so a later
# install's manifest (and cmake's install_manifest.txt) accounts for it.

set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_lines "mirel-install-manifest 1\n")
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # The list names files under the prefix, without DESTDIR.
  string(FIND "${installed}" "${CMAKE_INSTALL_PREFIX}/" _at)
  if(NOT _at EQUAL 0)
    continue()
  endif()
  string(LENGTH "${CMAKE_INSTALL_PREFIX}/" _skip)
  string(SUBSTRING "${installed}" ${_skip} -1 _relative)
  if(_relative STREQUAL MIREL_MANIFEST_FILE)
    continue()
  endif()
  if(IS_SYMLINK "${_root}/${_relative}")
    file(READ_SYMLINK "${_root}/${_relative}" _target)
    string(APPEND _lines "link\t${_target}\t${_relative}\n")
  else()
    file(SHA256 "${_root}/${_relative}" _sum)
    string(APPEND _lines "file\t${_sum}\t${_relative}\n")
  endif()
endforeach()
foreach(folder IN LISTS MIREL_CREATED_FOLDERS)
  string(APPEND _lines "folder\t${folder}\n")
endforeach()

message(STATUS "Installing: ${_root}/${MIREL_MANIFEST_FILE}")
file(WRITE "${_root}/${MIREL_MANIFEST_FILE}" "${_lines}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/${MIREL_MANIFEST_FILE}")
