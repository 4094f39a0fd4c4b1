# The table of the runtime's stored texts, enciphered from the text source file.
#
# tools/gen_wordings.cpp (a host tool built here) enciphers every text with AES-GCM and
# writes two files that belong together:
#   * ${QYR_GEN_DIR}/corewordingstore_table.inc: the stored texts, compiled into the core
#     library by corewordingstore.cpp;
#   * corewordings.key beside the corewordingvault module in the package (mode 0600): the
#     key, the nonce prefix and the nonce base, which the runtime reads at its first
#     deciphering. The key is never compiled into the runtime.
# Unless QYR_TDB_KEY_FILE names a key file (same format as the one written), each run of
# the tool draws a fresh key, prefix and base; it runs whenever the texts, the identifiers
# or the tool change, or when one of its outputs is missing.
set(QYR_TDB_KEY_FILE "" CACHE FILEPATH
    "Key material of the text database (key, nonce_prefix, nonce_base); empty: fresh random key material per generated table")

set(QYR_WORDINGS_DEF ${CMAKE_CURRENT_SOURCE_DIR}/qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.def)
set(QYR_WORDINGS_TXT ${CMAKE_CURRENT_SOURCE_DIR}/qyrbelrte/_qrte/_raz/fwtdb/corewordings.txt)
set(QYR_WORDINGS_INC ${QYR_GEN_DIR}/corewordingstore_table.inc)
set(QYR_WORDINGS_KEY ${QYR_PKG_DIR}/qyrbelrte/_qrte/_raz/fwtdb/corewordings.key)
file(MAKE_DIRECTORY ${QYR_PKG_DIR}/qyrbelrte/_qrte/_raz/fwtdb)

add_executable(qyr_gen_wordings ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_wordings.cpp)
# The key file's format, shared with the runtime (a header, not the core library).
target_include_directories(qyr_gen_wordings PRIVATE ${QYR_SRC_ROOT})
target_link_libraries(qyr_gen_wordings PRIVATE OpenSSL::Crypto)
set_target_properties(qyr_gen_wordings PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(QYR_WORDINGS_KEY_DEPS "")
if(QYR_TDB_KEY_FILE)
  list(APPEND QYR_WORDINGS_KEY_DEPS ${QYR_TDB_KEY_FILE})
endif()
add_custom_command(OUTPUT ${QYR_WORDINGS_INC} ${QYR_WORDINGS_KEY}
  COMMAND qyr_gen_wordings ${QYR_WORDINGS_DEF} ${QYR_WORDINGS_TXT} ${QYR_WORDINGS_INC} ${QYR_WORDINGS_KEY}
          ${QYR_TDB_KEY_FILE}
  DEPENDS qyr_gen_wordings ${QYR_WORDINGS_DEF} ${QYR_WORDINGS_TXT} ${QYR_WORDINGS_KEY_DEPS}
  COMMENT "Enciphering the text table"
  VERBATIM)
add_custom_target(qyr_wordings DEPENDS ${QYR_WORDINGS_INC} ${QYR_WORDINGS_KEY})
list(APPEND QYR_GENERATED_DEPS qyr_wordings)
