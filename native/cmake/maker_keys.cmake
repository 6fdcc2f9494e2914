# The maker public keys compiled into the program: the committed list in
# native/config/maker-keys.txt, and in development builds (test hooks or
# Debug) one more key whose pair is made here, in the build folder, for the
# development catalogue. The private half never leaves the build folder.
#
# Sets ZELK_DEV_MAKER_KEY (the private key file, empty outside development
# builds) and writes ${ZELK_GENERATED_DIR}/maker_keys.h.
set(ZELK_MAKER_KEYS_FILE ${PROJECT_SOURCE_DIR}/native/config/maker-keys.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZELK_MAKER_KEYS_FILE})

set(zelk_maker_keys "")
file(STRINGS ${ZELK_MAKER_KEYS_FILE} zelk_key_lines)
foreach(line IN LISTS zelk_key_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  # 32 bytes in standard base64: 43 characters, the last of A E I M Q U Y c g k o s w 0 4 8, then "=".
  string(LENGTH "${line}" len)
  if(NOT line MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$" OR NOT len EQUAL 44)
    message(FATAL_ERROR "maker-keys.txt: not a 32-byte Ed25519 key in base64: '${line}'")
  endif()
  list(APPEND zelk_maker_keys "${line}")
endforeach()

set(ZELK_DEV_MAKER_KEY "")
if(ZELK_TEST_HOOKS OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(ZELK_OPENSSL openssl REQUIRED)
  set(dev_dir ${CMAKE_BINARY_DIR}/dev-maker)
  set(ZELK_DEV_MAKER_KEY ${dev_dir}/maker-dev.pem)
  if(NOT EXISTS ${ZELK_DEV_MAKER_KEY})
    file(MAKE_DIRECTORY ${dev_dir})
    execute_process(COMMAND ${ZELK_OPENSSL} genpkey -algorithm ed25519 -out ${ZELK_DEV_MAKER_KEY}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not make the development maker key")
    endif()
  endif()
  # The raw key is the last 32 bytes of the DER public key.
  execute_process(
    COMMAND sh -c "'${ZELK_OPENSSL}' pkey -in '${ZELK_DEV_MAKER_KEY}' -pubout -outform DER | tail -c 32 | '${ZELK_OPENSSL}' base64 -A"
    OUTPUT_VARIABLE dev_pub RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(LENGTH "${dev_pub}" len)
  if(NOT rc EQUAL 0 OR NOT len EQUAL 44)
    message(FATAL_ERROR "could not read the development maker key")
  endif()
  file(WRITE ${dev_dir}/maker-dev.pub "${dev_pub}\n")
  list(APPEND zelk_maker_keys "${dev_pub}")
endif()

# The development catalogue (marketplace/) signs with the same key.
set(ZELK_DEV_MAKER_KEY "${ZELK_DEV_MAKER_KEY}" CACHE INTERNAL "development maker key")

list(LENGTH zelk_maker_keys zelk_maker_key_count)
set(body "")
foreach(k IN LISTS zelk_maker_keys)
  string(APPEND body "    \"${k}\",\n")
endforeach()
set(ZELK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${ZELK_GENERATED_DIR}/maker_keys.h CONTENT
"// Made by the build from native/config/maker-keys.txt (and, in development
// builds, the build folder's own development key). Do not edit.
#pragma once
#include <array>
#include <string_view>

namespace zelk::plugins {
inline constexpr std::array<std::string_view, ${zelk_maker_key_count}> MAKER_PUBLIC_KEYS{{
${body}}};
}  // namespace zelk::plugins
" @ONLY)
