# Writes a C++ source holding every file under PAGES_DIR as a byte array.
# Run as: cmake -DPAGES_DIR=... -DOUTPUT=... -P EmbedAssets.cmake
file(GLOB_RECURSE _files RELATIVE "${PAGES_DIR}" "${PAGES_DIR}/*")
list(SORT _files)
set(_arrays "")
set(_table "")
set(_index 0)
foreach(_file IN LISTS _files)
  get_filename_component(_ext "${_file}" LAST_EXT)
  if(_ext STREQUAL ".html")
    set(_type "text/html; charset=utf-8")
  elseif(_ext STREQUAL ".css")
    set(_type "text/css; charset=utf-8")
  elseif(_ext STREQUAL ".js")
    set(_type "application/javascript; charset=utf-8")
  elseif(_ext STREQUAL ".png")
    set(_type "image/png")
  elseif(_ext STREQUAL ".svg")
    set(_type "image/svg+xml")
  else()
    continue()
  endif()
  file(READ "${PAGES_DIR}/${_file}" _hex HEX)
  string(LENGTH "${_hex}" _hexlen)
  math(EXPR _size "${_hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "static const unsigned char kAsset${_index}[] = {${_bytes}0};\n")
  string(APPEND _table "    { \"/${_file}\", \"${_type}\", kAsset${_index}, ${_size} },\n")
  math(EXPR _index "${_index} + 1")
endforeach()
set(_source "// Generated from devservice/pages by EmbedAssets.cmake; do not edit.
#include \"Assets.h\"

namespace mirel::devservice {

${_arrays}
static const EmbeddedAsset kAssets[] = {
${_table}};

std::span<const EmbeddedAsset> embedded_assets()
{
    return kAssets;
}

} // namespace mirel::devservice
")
file(WRITE "${OUTPUT}.tmp" "${_source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
