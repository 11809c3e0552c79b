# The reference service's development certificate. It is generated on first configure,
# never committed, and pinned by the client for the service origin only.
string(REGEX REPLACE "^https?://([^/:]+).*$" "\\1" MIREL_SERVICE_HOST "${MIREL_SERVICE_ORIGIN}")
set(MIREL_DEVCERT_DIR "${CMAKE_SOURCE_DIR}/.devcert")
if(MIREL_SERVICE_CERT STREQUAL "${MIREL_DEVCERT_DIR}/cert.pem" AND NOT EXISTS "${MIREL_DEVCERT_DIR}/cert.pem")
  file(MAKE_DIRECTORY "${MIREL_DEVCERT_DIR}")
  if(MIREL_SERVICE_HOST MATCHES "^[0-9.]+$")
    set(_san "IP:${MIREL_SERVICE_HOST}")
  else()
    set(_san "DNS:${MIREL_SERVICE_HOST}")
  endif()
  execute_process(
    COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
            -keyout "${MIREL_DEVCERT_DIR}/key.pem" -out "${MIREL_DEVCERT_DIR}/cert.pem"
            -days 825 -subj "/CN=${MIREL_SERVICE_HOST}" -addext "subjectAltName=${_san}"
    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not generate the development certificate in ${MIREL_DEVCERT_DIR}")
  endif()
  file(CHMOD "${MIREL_DEVCERT_DIR}/key.pem" PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
set(MIREL_SERVICE_CERT_PEM "")
if(MIREL_SERVICE_CERT)
  if(NOT EXISTS "${MIREL_SERVICE_CERT}")
    message(FATAL_ERROR "MIREL_SERVICE_CERT names a missing file: ${MIREL_SERVICE_CERT}")
  endif()
  file(READ "${MIREL_SERVICE_CERT}" MIREL_SERVICE_CERT_PEM)
endif()
