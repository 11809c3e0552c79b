# Joins the shell script's sources into a C++ source holding them as one raw string literal.
# Run as: cmake "-DSOURCES=a.js;b.js" -DOUTPUT=... -P JoinScript.cmake
set(_delimiter "mdjs")
set(_body "")
foreach(_source IN LISTS SOURCES)
  file(READ "${_source}" _text)
  string(FIND "${_text}" ")${_delimiter}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_source} contains the literal's end marker )${_delimiter}\"")
  endif()
  get_filename_component(_name "${_source}" NAME)
  string(APPEND _body "// ${_name}\n${_text}\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from inject/ by JoinScript.cmake; do not edit.
#include <string_view>

namespace mirel::detail {

extern const std::string_view kMailShellScriptBody;
const std::string_view kMailShellScriptBody = R\"${_delimiter}(${_body})${_delimiter}\";

} // namespace mirel::detail
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
